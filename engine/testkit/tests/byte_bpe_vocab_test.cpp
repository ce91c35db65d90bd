#include "testkit/byte_bpe_vocab.h"

#include <gguf.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/text/tokenizer.h"
#include "support/temp_folder.h"

namespace zelcor::testkit {
namespace {

// The block written to a file and read back by the engine's tokenizer.
Tokenizer load(const ByteBpeTokens& tokens) {
  GgufFixture fixture;
  fixture.set_tokenizer(tokens.block);
  const std::string path = ::quorvel::test_support::process_temp_path("zelcor_byte_bpe_") + "vocab.gguf";
  fixture.write(path);
  gguf_init_params params{};
  params.no_alloc = true;
  std::unique_ptr<gguf_context, decltype(&gguf_free)> ctx(gguf_init_from_file(path.c_str(), params),
                                                          &gguf_free);
  Tokenizer tokenizer;
  EXPECT_EQ(tokenizer.load(ctx.get()), ZELCOR_OK);
  return tokenizer;
}

ByteBpeVocab chat_vocab() {
  ByteBpeVocab v;
  v.words = {"language", " English", "\n", "Hello", " there", " th", "é"};
  v.specials = {"<|im_start|>", "<|im_end|>", "<asr_text>"};
  v.eos = "<|im_end|>";
  return v;
}

TEST(ByteBpeVocabTest, EveryWordEncodesToItsOnePieceAndDecodesBack) {
  const ByteBpeTokens tokens = byte_bpe_tokenizer(chat_vocab());
  const Tokenizer tokenizer = load(tokens);
  EXPECT_EQ(static_cast<int32_t>(tokenizer.pieces.size()), tokens.size());
  EXPECT_EQ(tokenizer.eos_id, tokens.id("<|im_end|>"));
  EXPECT_EQ(tokenizer.bos_id, -1);
  EXPECT_EQ(tokenizer.token_to_id("\xC4\x8A"), tokens.id("\n")) << "a line feed is the piece U+010A";
  EXPECT_EQ(tokenizer.token_to_id("\xC4\xA0there"), tokens.id(" there"));
  for (const std::string& word : chat_vocab().words) {
    SCOPED_TRACE(word);
    std::vector<int32_t> ids;
    ASSERT_EQ(tokenizer.encode(word, ids), ZELCOR_OK);
    EXPECT_EQ(ids, std::vector<int32_t>{tokens.id(word)});
    EXPECT_EQ(tokenizer.decode(ids.data(), 1), word);
  }
  std::vector<int32_t> ids;
  ASSERT_EQ(tokenizer.encode("Hello there\n", ids), ZELCOR_OK);
  EXPECT_EQ(ids, (std::vector<int32_t>{tokens.id("Hello"), tokens.id(" there"), tokens.id("\n")}));
  // A text outside the words falls back to the byte pieces it is made of.
  ASSERT_EQ(tokenizer.encode("Hot", ids), ZELCOR_OK);
  EXPECT_EQ(ids, (std::vector<int32_t>{tokens.id("H"), tokens.id("o"), tokens.id("t")}));
  for (const char* special : {"<|im_start|>", "<|im_end|>", "<asr_text>"}) {
    EXPECT_TRUE(tokenizer.is_control(tokens.id(special))) << special;
    EXPECT_EQ(tokenizer.token_to_id(special), tokens.id(special));
  }
  EXPECT_FALSE(tokenizer.is_control(tokens.id("Hello")));
}

TEST(ByteBpeVocabTest, RecipesThatCannotHoldTheirWordsAreRefused) {
  ByteBpeVocab split;
  split.words = {"ab", " ab"};  // "a b" ranks before " a": " ab" would become " " + "ab"
  EXPECT_THROW(byte_bpe_tokenizer(split), FixtureError);
  ByteBpeVocab reordered;
  reordered.words = {" ab", "ab"};
  EXPECT_NO_THROW(byte_bpe_tokenizer(reordered));
  ByteBpeVocab empty;
  empty.words = {""};
  EXPECT_THROW(byte_bpe_tokenizer(empty), FixtureError);
  ByteBpeVocab stray_eos = chat_vocab();
  stray_eos.eos = "Hello";
  EXPECT_THROW(byte_bpe_tokenizer(stray_eos), FixtureError);
  EXPECT_THROW(byte_bpe_tokenizer(chat_vocab()).id("absent"), FixtureError);
}

}  // namespace
}  // namespace zelcor::testkit
