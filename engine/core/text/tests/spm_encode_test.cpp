#include <gtest/gtest.h>

#include "core/text/tokenizer.h"
#include "gguf_vocab.h"

namespace zelcor {
namespace {

using test::GgufVocab;
using Ids = std::vector<int32_t>;

const std::string kMark = "\xE2\x96\x81";  // U+2581

Tokenizer spm(const std::vector<std::string>& tokens, const std::vector<int32_t>& types, int32_t unk_id = -1) {
  GgufVocab v;
  v.str("tokenizer.ggml.model", "unigram").strings("tokenizer.ggml.tokens", tokens);
  if (!types.empty()) v.ints("tokenizer.ggml.token_type", types);
  Tokenizer tok;
  EXPECT_EQ(tok.load(v.get()), 0);
  tok.unk_id = unk_id;
  return tok;
}

// Single characters only, so each id shows one normalised character.
const std::vector<std::string> kChars = {"<unk>", kMark, "f", "i", "n", "e", "A", "B", ".", "a", "b", "!"};
enum : int32_t { UNK, MARK, F, I, N, E, A_UP, B_UP, DOT, A, B, BANG };

Ids spm_ids(const Tokenizer& tok, const std::string& text, bool collapse = false, int32_t first = 0,
            int32_t end = -1) {
  Ids ids{999};
  EXPECT_EQ(tok.encode_spm(text, ids, first, end, collapse), 0) << text;
  return ids;
}

TEST(SentencePiecePrefix, NormalisationTable) {
  const Tokenizer tok = spm(kChars, {});
  const struct {
    const char* name;
    std::string text;
    bool collapse;
    Ids ids;
  } cases[] = {
      {"ligature fi", "\xEF\xAC\x81ne", false, {MARK, F, I, N, E}},
      {"ligatures ff ffi", "\xEF\xAC\x80\xEF\xAC\x83", false, {MARK, F, F, F, F, I}},
      {"full-width letters", "\xEF\xBC\xA1\xEF\xBC\xA2", false, {MARK, A_UP, B_UP}},
      {"full-width exclamation", "\xEF\xBC\x81", false, {MARK, BANG}},
      {"ellipsis", "\xE2\x80\xA6", false, {MARK, DOT, DOT, DOT}},
      {"tab, line feed, no-break and ideographic spaces", "a\t\n\xC2\xA0\xE3\x80\x80" "b", false,
       {MARK, A, MARK, MARK, MARK, MARK, B}},
      {"collapsed spaces", "  a  b  ", true, {MARK, A, MARK, B}},
      {"kept spaces", "  a  b  ", false, {MARK, MARK, MARK, A, MARK, MARK, B, MARK, MARK}},
      {"only spaces, collapsed", "   ", true, {}},
      {"only spaces, kept", "   ", false, {MARK, MARK, MARK, MARK}},
      {"empty", "", false, {}},
      {"run of unknowns is one id", "xyz", false, {MARK, UNK}},
      {"unknown, known, unknown", "xay", false, {MARK, UNK, A, UNK}},
      {"malformed bytes are unknown", "a\xFF\xC3", false, {MARK, A, UNK}},
  };
  for (const auto& c : cases) EXPECT_EQ(spm_ids(tok, c.text, c.collapse), c.ids) << c.name;
}

TEST(SentencePiecePrefix, MergesByLowestIdLeftmostFirst) {
  // ▁a (3) beats ab (4), then ▁ab (5) forms.
  const Tokenizer tok = spm({"<unk>", "a", "b", kMark + "a", "ab", kMark + "ab", "ba"}, {});
  EXPECT_EQ(spm_ids(tok, "ab"), (Ids{5}));
  // Two equal pairs: the left one merges.
  const Tokenizer tie = spm({"<unk>", "a", kMark, "aa"}, {});
  EXPECT_EQ(spm_ids(tie, "aaa"), (Ids{2, 3, 1}));
  const Tokenizer order = spm({"<unk>", "a", "b", kMark, "ba", "ab"}, {});
  EXPECT_EQ(spm_ids(order, "aba"), (Ids{3, 1, 4}));  // ba (4) before ab (5)
}

TEST(SentencePiecePrefix, SliceAndUnknownId) {
  // Pieces 0-4 are one language, 5-9 another.
  const std::vector<std::string> tokens = {"<unk>", kMark, "a", "b", kMark + "a", "x", kMark, "a", "b", "ab"};
  const std::vector<int32_t> types = {2, 1, 1, 1, 1, 2, 1, 1, 1, 1};
  const Tokenizer tok = spm(tokens, types, 0);
  EXPECT_EQ(spm_ids(tok, "ab", true, 0, 5), (Ids{4, 3}));
  EXPECT_EQ(spm_ids(tok, "ab", true, 5, 10), (Ids{6, 9}));
  EXPECT_EQ(spm_ids(tok, "abc", true, 5, 99), (Ids{6, 9, 5}));  // the slice's own unknown id
  EXPECT_EQ(spm_ids(tok, "ab", true, 0, 0), (Ids{0}));          // empty slice: unk_id
  EXPECT_EQ(spm_ids(tok, "ab", true, -3, 5), (Ids{4, 3}));

  Tokenizer no_unk = spm({"<unk>", kMark, "a"}, {2, 1, 1});
  Ids ids{7};
  EXPECT_EQ(no_unk.encode_spm("a", ids, 1, -1, false), 4);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(no_unk.encode_spm("a", ids, 0, 0, false), 4);
  EXPECT_EQ(no_unk.encode_spm("", ids, 0, 0, false), 0);
}

TEST(SentencePiecePrefix, ControlPiecesAreNeverProduced) {
  const Tokenizer typed = spm({"<unk>", kMark, "a", "b", kMark + "ab"}, {2, 1, 1, 1, 3});
  EXPECT_EQ(spm_ids(typed, "ab"), (Ids{1, 2, 3}));

  // Without token types, <|...|> pieces and the bos and eos pieces count as control, so
  // that full-width brackets and bars normalised to ASCII cannot spell a control token.
  Tokenizer untyped = spm({"<unk>", kMark, "<", "|", "e", "n", ">", "<|", "<|en", "<|en|", "<|en|>", "s",
                           kMark + "s", kMark + "se", "en"},
                          {});
  untyped.bos_id = 12;
  untyped.eos_id = 13;
  EXPECT_EQ(spm_ids(untyped, "\xEF\xBC\x9C\xEF\xBD\x9C" "en\xEF\xBD\x9C\xEF\xBC\x9E"), (Ids{1, 9, 6}));
  EXPECT_EQ(spm_ids(untyped, "<|en|>"), (Ids{1, 9, 6}));
  EXPECT_EQ(spm_ids(untyped, "se"), (Ids{1, 11, 4}));
}

TEST(SentencePiecePrefix, OtherVocabularyKindsAreRefused) {
  GgufVocab v;
  v.str("tokenizer.ggml.model", "gpt2").strings("tokenizer.ggml.tokens", {"a"});
  Tokenizer tok;
  ASSERT_EQ(tok.load(v.get()), 0);
  Ids ids{1};
  EXPECT_EQ(tok.encode_spm("a", ids, 0, -1, false), 2);
  EXPECT_TRUE(ids.empty());
}

}  // namespace
}  // namespace zelcor
