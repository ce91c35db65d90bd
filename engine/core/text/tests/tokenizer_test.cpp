#include "core/text/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "core/api/containment.h"
#include "gguf_vocab.h"
#include "zelcor.h"

namespace zelcor {
namespace {

using test::GgufVocab;
using test::LogCapture;
using Ids = std::vector<int32_t>;

GgufVocab gpt2_vocab(const std::vector<std::string>& tokens, const std::vector<std::string>& merges,
                     const std::string& pre = "gpt2") {
  GgufVocab v;
  v.str("tokenizer.ggml.model", "gpt2").str("tokenizer.ggml.pre", pre).strings("tokenizer.ggml.tokens", tokens);
  if (!merges.empty()) v.strings("tokenizer.ggml.merges", merges);
  return v;
}

Tokenizer loaded(const GgufVocab& v) {
  Tokenizer tok;
  EXPECT_EQ(tok.load(v.get()), 0);
  return tok;
}

Ids encoded(const Tokenizer& tok, const std::string& text, int32_t expect_status = 0) {
  Ids ids;
  EXPECT_EQ(tok.encode(text, ids), expect_status) << text;
  return ids;
}

TEST(TokenizerLoad, StatusTable) {
  const std::vector<std::string> three = {"a", "b", "c"};
  const struct {
    const char* name;
    std::function<void(GgufVocab&)> build;
    int32_t status;
  } cases[] = {
      {"minimal gpt2", [&](GgufVocab& v) { v.str("tokenizer.ggml.model", "gpt2").strings("tokenizer.ggml.tokens", three); }, 0},
      {"no model", [&](GgufVocab& v) { v.strings("tokenizer.ggml.tokens", three); }, 4},
      {"model not a string", [&](GgufVocab& v) { v.i32("tokenizer.ggml.model", 1).strings("tokenizer.ggml.tokens", three); }, 4},
      {"unknown model", [&](GgufVocab& v) { v.str("tokenizer.ggml.model", "wordpiece").strings("tokenizer.ggml.tokens", three); }, 2},
      {"pre not a string", [&](GgufVocab& v) { v.str("tokenizer.ggml.model", "bpe").i32("tokenizer.ggml.pre", 0).strings("tokenizer.ggml.tokens", three); }, 4},
      {"no tokens", [&](GgufVocab& v) { v.str("tokenizer.ggml.model", "bpe"); }, 4},
      {"empty tokens", [&](GgufVocab& v) { v.str("tokenizer.ggml.model", "bpe").strings("tokenizer.ggml.tokens", {}); }, 4},
      {"tokens not strings", [&](GgufVocab& v) { v.str("tokenizer.ggml.model", "bpe").ints("tokenizer.ggml.tokens", {1, 2}); }, 4},
      {"scores one short", [&](GgufVocab& v) { v.str("tokenizer.ggml.model", "unigram").strings("tokenizer.ggml.tokens", three).floats("tokenizer.ggml.scores", {0.f, 1.f}); }, 4},
      {"scores not floats", [&](GgufVocab& v) { v.str("tokenizer.ggml.model", "unigram").strings("tokenizer.ggml.tokens", three).ints("tokenizer.ggml.scores", {0, 1, 2}); }, 4},
      {"types one long", [&](GgufVocab& v) { v.str("tokenizer.ggml.model", "unigram").strings("tokenizer.ggml.tokens", three).ints("tokenizer.ggml.token_type", {1, 1, 1, 1}); }, 4},
      {"types not ints", [&](GgufVocab& v) { v.str("tokenizer.ggml.model", "unigram").strings("tokenizer.ggml.tokens", three).floats("tokenizer.ggml.token_type", {1, 1, 1}); }, 4},
      {"merges not strings", [&](GgufVocab& v) { v.str("tokenizer.ggml.model", "gpt2").strings("tokenizer.ggml.tokens", three).ints("tokenizer.ggml.merges", {1}); }, 4},
      {"empty merge", [&](GgufVocab& v) { v.str("tokenizer.ggml.model", "gpt2").strings("tokenizer.ggml.tokens", three).strings("tokenizer.ggml.merges", {""}); }, 4},
      {"special id as float", [&](GgufVocab& v) { v.str("tokenizer.ggml.model", "char").strings("tokenizer.ggml.tokens", three).f32("tokenizer.ggml.eos_token_id", 1.f); }, 4},
  };
  for (const auto& c : cases) {
    GgufVocab v;
    c.build(v);
    Tokenizer tok;
    LogCapture log;
    EXPECT_EQ(tok.load(v.get()), c.status) << c.name;
    // A refusal says why: a model without its tokenizer model key loaded silently before.
    const bool said_why = std::any_of(log.lines().begin(), log.lines().end(), [](const auto& line) {
      return line.first == ZELCOR_LOG_ERROR && line.second.starts_with("tokenizer.load: ");
    });
    EXPECT_EQ(said_why, c.status != 0) << c.name;
  }
  Tokenizer tok;
  EXPECT_EQ(tok.load(nullptr), 1);
}

TEST(TokenizerLoad, FieldsFromTheKeys) {
  GgufVocab v;
  v.str("tokenizer.ggml.model", "unigram")
      .strings("tokenizer.ggml.tokens", {"<unk>", "<s>", "</s>", "x"})
      .floats("tokenizer.ggml.scores", {0.f, 0.f, 0.f, -1.5f})
      .ints("tokenizer.ggml.token_type", {2, 3, 3, 1})
      .i32("tokenizer.ggml.unknown_token_id", 0)
      .u32("tokenizer.ggml.bos_token_id", 1)
      .i32("tokenizer.ggml.eos_token_id", 2);
  Tokenizer tok;
  tok.blank_id = 7;  // absent keys leave the ids as they were
  ASSERT_EQ(tok.load(v.get()), 0);
  EXPECT_EQ(tok.kind, TokenizerKind::SentencePiece);
  EXPECT_EQ(tok.pre, "qwen2");
  EXPECT_EQ(tok.scores, (std::vector<float>{0.f, 0.f, 0.f, -1.5f}));
  EXPECT_EQ(tok.unk_id, 0);
  EXPECT_EQ(tok.bos_id, 1);
  EXPECT_EQ(tok.eos_id, 2);
  EXPECT_EQ(tok.blank_id, 7);
  EXPECT_TRUE(tok.is_control(1));
  EXPECT_FALSE(tok.is_control(0));
  EXPECT_FALSE(tok.is_control(4));
  EXPECT_TRUE(tok.is_special(0));
  EXPECT_TRUE(tok.is_special(2));
  EXPECT_FALSE(tok.is_special(3));
  EXPECT_FALSE(tok.is_special(-1));
  EXPECT_FALSE(tok.can_encode());
}

TEST(TokenizerLoad, WithoutTokenTypesNothingIsControl) {
  Tokenizer tok = loaded(gpt2_vocab({"<|endoftext|>", "<unk>", "a"}, {}));
  for (int32_t id = -1; id <= 3; ++id) EXPECT_FALSE(tok.is_control(id)) << id;
  EXPECT_TRUE(tok.is_special(1));  // the piece "<unk>"
  EXPECT_FALSE(tok.is_special(0));
}

TEST(TokenizerLoad, MergeWithoutSpaceIsRefusedWithItsIndex) {
  LogCapture log;
  Tokenizer tok;
  EXPECT_EQ(tok.load(gpt2_vocab({"a", "b"}, {"a b", "ab"}).get()), 4);
  EXPECT_TRUE(log.contains(ZELCOR_LOG_ERROR, "tokenizer.load: merge 1 has no space separator: \"ab\"")) << log.lines().size();
}

TEST(TokenizerLoad, LeadingSpaceMergeSplitsAtTheSecondSpace) {
  Tokenizer tok = loaded(gpt2_vocab({"a"}, {" a b", "x y", "x y"}));
  EXPECT_EQ(tok.merges.size(), 2u);
  EXPECT_EQ(tok.merges.at(std::string(" a\x1F" "b")), 0);
  EXPECT_EQ(tok.merges.at(std::string("x\x1Fy")), 1);  // a repeated pair keeps its first rank
}

TEST(TokenizerLoad, Gpt2WithoutMergesLoadsButCannotEncode) {
  Tokenizer tok = loaded(gpt2_vocab({"a", "b"}, {}));
  EXPECT_FALSE(tok.can_encode());
  LogCapture log;
  encoded(tok, "ab", 4);
  EXPECT_TRUE(log.contains(
      ZELCOR_LOG_ERROR, "tokenizer.encode: \"gpt2\" tokenizer loaded without tokenizer.ggml.merges; encode unavailable"));
}

TEST(TokenizerLookup, DuplicatePiecesKeepTheLowestId) {
  Tokenizer tok = loaded(gpt2_vocab({"p0", "p1", "p2", "p3", "p4", "dup", "p6", "p7", "p8", "dup"}, {}));
  EXPECT_EQ(tok.token_to_id("dup"), 5);
  const int32_t nine = 9;
  EXPECT_EQ(tok.decode(&nine, 1), "dup");
  EXPECT_EQ(tok.piece(9), "dup");
  EXPECT_EQ(tok.piece(10), "");
  EXPECT_EQ(tok.piece(-1), "");
  EXPECT_EQ(tok.token_to_id("missing"), -1);
  tok.add_special_token("<|extra|>", 40);
  tok.add_special_token("<|extra|>", 41);
  EXPECT_EQ(tok.token_to_id("<|extra|>"), 41);
}

TEST(TokenizerDecode, ByKind) {
  GgufVocab spm;
  spm.str("tokenizer.ggml.model", "bpe")
      .strings("tokenizer.ggml.tokens", {"\xE2\x96\x81Hi", "<0x21>", "<0xG1>", "a\xE2\x96\x81" "b", "<0x0a>"});
  const Tokenizer s = loaded(spm);
  const Ids spm_ids = {0, 1, 2, 3, 4, -1, 5};
  EXPECT_EQ(s.decode(spm_ids.data(), static_cast<int64_t>(spm_ids.size())), " Hi!<0xG1>a b\n");

  // U+0120 and ASCII letters, U+010A, a piece outside the alphabet, a malformed piece.
  const Tokenizer b = loaded(gpt2_vocab({"\xC4\xA0hey", "\xC4\x8A", "\xE2\x82\xAC", "\xC3\x83\xC2\xA9", "\xC4"}, {}));
  const Ids byte_ids = {0, 1, 2, 3, 4, 99};
  EXPECT_EQ(b.decode(byte_ids.data(), static_cast<int64_t>(byte_ids.size())), " hey\n\xE2\x82\xAC\xC3\xA9\xC4");

  Tokenizer r;
  ASSERT_EQ(r.set_tokens({"ab", "\xE2\x96\x81", "<0x21>"}, -1, -1, -1, -1), 0);
  const Ids raw_ids = {2, 0, 1};
  EXPECT_EQ(r.decode(raw_ids.data(), 3), "<0x21>ab\xE2\x96\x81");
  EXPECT_EQ(r.decode(raw_ids.data(), 0), "");
  EXPECT_EQ(r.decode(nullptr, 3), "");
}

TEST(TokenizerEncode, MergeOrderTable) {
  const struct {
    const char* name;
    std::vector<std::string> tokens;
    std::vector<std::string> merges;
    std::string text;
    Ids ids;
  } cases[] = {
      {"a+b before b+c", {"a", "b", "c", "ab", "bc", "abc"}, {"a b", "b c"}, "abc", {3, 2}},
      {"then ab+c", {"a", "b", "c", "ab", "bc", "abc"}, {"a b", "b c", "ab c"}, "abc", {5}},
      {"b+c first", {"a", "b", "c", "ab", "bc"}, {"b c", "a b"}, "abc", {0, 4}},
      {"equal priority: left first", {"a", "aa"}, {"a a"}, "aaa", {1, 0}},
      {"stale candidates dropped", {"a", "b", "c", "d", "ab", "bc", "cd"}, {"b c", "a b", "c d"}, "abcd", {0, 5, 3}},
      {"merge chain", {"a", "aa", "aaaa"}, {"a a", "aa aa"}, "aaaaa", {2, 0}},
      {"per pre-token", {"a", "b", "\xC4\xA0", "ab", "\xC4\xA0" "a"}, {"\xC4\xA0 a", "a b"}, "ab ab", {3, 4, 1}},
      {"multi-byte symbols", {"\xC3\x83", "\xC2\xA9", "\xC3\x83\xC2\xA9"}, {"\xC3\x83 \xC2\xA9"}, "\xC3\xA9", {2}},
      {"merged text that is no piece falls back", {"a", "b"}, {"a b"}, "ab", {0, 1}},
  };
  for (const auto& c : cases) {
    const Tokenizer tok = loaded(gpt2_vocab(c.tokens, c.merges));
    EXPECT_EQ(encoded(tok, c.text), c.ids) << c.name;
  }
}

TEST(TokenizerEncode, ByteLevelFailures) {
  const Tokenizer tok = loaded(gpt2_vocab({"a", "b"}, {"a b"}));
  EXPECT_TRUE(encoded(tok, "").empty());
  LogCapture log;
  encoded(tok, "a!", 4);
  EXPECT_TRUE(log.contains(ZELCOR_LOG_ERROR, "tokenizer.encode: byte-fallback piece not in vocab (\"!\")"));
  Ids ids;
  EXPECT_THROW(tok.encode("a\xC3", ids), std::invalid_argument);

  GgufVocab spm;
  spm.str("tokenizer.ggml.model", "unigram").strings("tokenizer.ggml.tokens", {"a"});
  EXPECT_EQ(loaded(spm).encode("a", ids), 2);
}

TEST(TokenizerEncode, MalformedTextReachesTheCBoundaryAsBackendError) {
  const Tokenizer tok = loaded(gpt2_vocab({"a", "b"}, {"a b"}));
  LogCapture log;
  Ids ids;
  EXPECT_EQ(contain_status("zelcor_run", [&] { return tok.encode("ab\xC3", ids); }), ZELCOR_ERR_BACKEND);
  EXPECT_TRUE(log.contains(ZELCOR_LOG_ERROR, "zelcor_run: caught backend exception: zelcor::unicode: malformed UTF-8 (2-byte)"));
}

TEST(TokenizerEncode, UnknownPreFallsBackToQwen2WithAWarning) {
  const Tokenizer tok = loaded(gpt2_vocab({"1", "2", "12"}, {"1 2"}, "mystery"));
  LogCapture log;
  EXPECT_EQ(encoded(tok, "12"), (Ids{0, 1}));  // qwen2 cuts digits one by one
  EXPECT_TRUE(log.contains(ZELCOR_LOG_WARN, "tokenizer.encode: unknown tokenizer.ggml.pre \"mystery\"; falling back to qwen2"));
  EXPECT_EQ(encoded(loaded(gpt2_vocab({"1", "2", "12"}, {"1 2"}, "gpt2")), "12"), (Ids{2}));
}

TEST(TokenizerEncode, RawPieces) {
  Tokenizer tok;
  EXPECT_EQ(tok.set_tokens({}, 0, 0, 0, 0), 1);
  EXPECT_TRUE(tok.pieces.empty());
  ASSERT_EQ(tok.set_tokens({"a", "b", "c", " ", "ab", "bc", " c"}, -1, -1, 6, -1), 0);
  EXPECT_EQ(tok.kind, TokenizerKind::Raw);
  EXPECT_EQ(tok.eos_id, 6);
  EXPECT_TRUE(tok.can_encode());
  EXPECT_EQ(encoded(tok, "abc"), (Ids{4, 2}));  // ab (id 4) merges before bc (id 5)
  EXPECT_EQ(encoded(tok, "bc c"), (Ids{5, 6}));
  EXPECT_TRUE(encoded(tok, "").empty());

  LogCapture log;
  encoded(tok, "a\xC3\xA9", 4);
  EXPECT_TRUE(log.contains(ZELCOR_LOG_ERROR, "tokenizer.encode: byte 0xC3 not in vocab"));

  GgufVocab chars;
  chars.str("tokenizer.ggml.model", "char").strings("tokenizer.ggml.tokens", {"a"});
  const Tokenizer qwen = loaded(chars);  // no pre key: "qwen2"
  encoded(qwen, "a", 1);
  EXPECT_TRUE(log.contains(ZELCOR_LOG_ERROR, "tokenizer.encode: pretokenizer \"qwen2\" not supported with raw-bytes vocab"));
}

}  // namespace
}  // namespace zelcor
