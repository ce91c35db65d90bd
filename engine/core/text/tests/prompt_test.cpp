#include <gtest/gtest.h>

#include <stdexcept>

#include "core/text/prompt_budget.h"
#include "core/text/prompt_text.h"
#include "zelcor.h"
#include "gguf_vocab.h"

namespace zelcor {
namespace {

using test::GgufVocab;
using test::LogCapture;
using Ids = std::vector<int32_t>;

const std::string kLong = "<|" + std::string(45, 'x') + "|>";  // 49 bytes
const std::string kEdge = "<|" + std::string(44, 'x') + "|>";  // 48 bytes

// A byte-level vocabulary of single letters plus a few bracketed pieces.
Tokenizer prompt_vocab() {
  GgufVocab v;
  v.str("tokenizer.ggml.model", "gpt2")
      .str("tokenizer.ggml.pre", "gpt2")
      .strings("tokenizer.ggml.tokens",
               {"<|endoftext|>", "<unk>", "<s>", "[PAD]", "<b>", kLong, "a", "b", "<", "|", ">", "[", "]", "\xC4\xA0", kEdge})
      .ints("tokenizer.ggml.token_type", {1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
      .strings("tokenizer.ggml.merges", {"a b"})
      .i32("tokenizer.ggml.bos_token_id", 2);
  Tokenizer tok;
  EXPECT_EQ(tok.load(v.get()), 0);
  return tok;
}

TEST(RejectControlTokens, Table) {
  const Tokenizer tok = prompt_vocab();
  const struct {
    std::string text;
    int32_t status;
  } cases[] = {
      {"ab <|endoftext|> ab", 1},
      {"ab <|endoftext| ab", 0},   // no closing bracket: ordinary text
      {kLong, 0},                  // over 48 bytes: never a candidate
      {kEdge, 1},
      {"<unk>", 0},                // an ordinary piece
      {"<s>", 1},                  // the bos piece
      {"[PAD]", 1},                // a control piece
      {"<b>", 0},
      {"<<|endoftext|>", 1},       // a bracket inside a candidate is examined too
      {"[a<s>]", 1},
      {"", 0},
      {"ab", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(reject_control_tokens(tok, c.text, "prompt"), c.status) << c.text;
}

TEST(RejectControlTokens, LogsTheNamePieceAndId) {
  const Tokenizer tok = prompt_vocab();
  LogCapture log;
  EXPECT_EQ(reject_control_tokens(tok, "x <|endoftext|>", "prompt"), 1);
  EXPECT_TRUE(log.contains(ZELCOR_LOG_ERROR,
                           "prompt contains the control token \"<|endoftext|>\" (id 0); control tokens are not "
                           "accepted in prompting text"));
}

TEST(EncodePromptText, ChecksThenEncodes) {
  const Tokenizer tok = prompt_vocab();
  Ids ids{42};
  EXPECT_EQ(tok.encode_prompt_text("ab [PAD]", ids, "prefix"), 1);
  EXPECT_EQ(ids, Ids{42});  // refused before the output is touched
  EXPECT_EQ(tok.encode_prompt_text("", ids, "prefix"), 0);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(tok.encode_prompt_text("ab <|ab|", ids, "prefix"), 0);
  EXPECT_EQ(ids, (Ids{6, 7, 13, 8, 9, 6, 7, 9}));
  EXPECT_THROW(tok.encode_prompt_text("ab\xC3", ids, "prefix"), std::invalid_argument);
  // A marker spelled with an overlong "<" passes the byte check but cannot be encoded.
  EXPECT_THROW(tok.encode_prompt_text("\xC0\xBC|endoftext|>", ids, "prefix"), std::invalid_argument);
}

TEST(RunParamsVocabulary, SkipsNullAndEmptyTerms) {
  const char* terms[] = {nullptr, "", "alpha", nullptr, "beta", "gamma"};
  const auto with = [&](const char* const* vocabulary, int32_t n) {
    zelcor_run_params params{};
    params.struct_size = sizeof params;
    params.vocabulary = vocabulary;
    params.n_vocabulary = n;
    return run_params_vocabulary(&params);
  };
  EXPECT_EQ(with(terms, 5), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_TRUE(with(terms, 2).empty());
  EXPECT_TRUE(with(terms, 0).empty());
  EXPECT_TRUE(with(terms, -1).empty());
  EXPECT_TRUE(with(nullptr, 3).empty());
  EXPECT_TRUE(run_params_vocabulary(nullptr).empty());
}

TEST(TrimWhitespace, CSpaceBytesOnly) {
  EXPECT_EQ(trim_whitespace(" \t\n\v\f\rx y\r\n "), "x y");
  EXPECT_EQ(trim_whitespace(" \t\n "), "");
  EXPECT_EQ(trim_whitespace("\xC2\xA0x"), "\xC2\xA0x");  // no-break space is not a C space
}

// Raw single-byte pieces: every byte of a term or of the context is one id.
Tokenizer byte_vocab() {
  Tokenizer tok;
  std::vector<std::string> pieces;
  for (char c : std::string("abcdefg,<|>")) pieces.emplace_back(1, c);
  pieces.push_back("<|x|>");
  EXPECT_EQ(tok.set_tokens(std::move(pieces), -1, -1, -1, -1), 0);
  return tok;
}

struct BudgetRun {
  int32_t status;
  BudgetedPrompt result;
  std::vector<std::string> warnings;
};

BudgetRun run_budget(const std::vector<std::string>& terms, const std::string& context, int32_t budget,
                     const VocabularyJoiner& joiner = {}) {
  const Tokenizer tok = byte_vocab();
  LogCapture log;
  BudgetRun run;
  run.status = apply_prompt_budget(tok, terms, joiner, context, budget, "test", run.result);
  for (const auto& [level, text] : log.lines()) {
    if (level == ZELCOR_LOG_WARN) run.warnings.push_back(text);
  }
  return run;
}

TEST(PromptBudget, ContextKeepsItsLastTokens) {
  const auto run = run_budget({std::string(10, 'a'), std::string(10, 'b'), std::string(10, 'c')},
                              std::string(50, 'd') + std::string(70, 'e'), 100);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.result.vocabulary_ids.size(), 30u);
  EXPECT_EQ(run.result.kept_terms, 3u);
  EXPECT_EQ(run.result.context_ids, Ids(70, 4));  // only the e's
  EXPECT_EQ(run.warnings,
            std::vector<std::string>{"test: kept the last 70 of 120 context tokens (prompt budget: 100 tokens)"});
}

TEST(PromptBudget, VocabularyKeepsALeadingPartOfItsTerms) {
  const VocabularyJoiner joiner{"", "", ""};
  const auto run = run_budget({"aaaaaa", "bbbbbb", "cccccc"}, "ddddd", 10, joiner);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.result.kept_terms, 1u);
  EXPECT_EQ(run.result.vocabulary_ids, Ids(6, 0));
  EXPECT_TRUE(run.result.context_ids.empty());
  EXPECT_EQ(run.result.vocabulary_text, "aaaaaa");
  EXPECT_EQ(run.warnings, std::vector<std::string>{"test: dropped 2 of 3 vocabulary terms; kept the last 0 of 5 "
                                                   "context tokens (prompt budget: 10 tokens)"});
}

TEST(PromptBudget, BudgetCases) {
  const VocabularyJoiner joiner{"<", ",", ">"};
  const struct {
    const char* name;
    std::vector<std::string> terms;
    std::string context;
    int32_t budget;
    uint64_t kept_terms;
    std::string vocabulary_text;
    size_t context_ids;
  } cases[] = {
      {"everything fits", {"ab", "cd"}, "efg", 10, 2, "<ab,cd>", 3},
      {"negative budget drops all", {"ab", "cd"}, "efg", -5, 0, "", 0},
      {"single term over budget", {"abcdefg"}, "", 8, 0, "", 0},
      {"binary search over five terms", {"a", "b", "c", "d", "e"}, "fg", 7, 3, "<a,b,c>", 0},
      {"vocabulary exactly fills it", {"a", "b"}, "fg", 5, 2, "<a,b>", 0},
      {"no terms", {}, "abcdefg", 3, 0, "", 3},
  };
  for (const auto& c : cases) {
    const auto run = run_budget(c.terms, c.context, c.budget, joiner);
    ASSERT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.result.kept_terms, c.kept_terms) << c.name;
    EXPECT_EQ(run.result.vocabulary_text, c.vocabulary_text) << c.name;
    EXPECT_EQ(run.result.vocabulary_ids.size(), c.vocabulary_text.size()) << c.name;
    EXPECT_EQ(run.result.context_ids.size(), c.context_ids) << c.name;
  }
  EXPECT_EQ(run_budget({"ab", "cd"}, "efg", -5, joiner).warnings,
            std::vector<std::string>{"test: dropped 2 of 2 vocabulary terms; kept the last 0 of 3 context tokens "
                                     "(prompt budget: 0 tokens)"});
  EXPECT_TRUE(run_budget({"ab", "cd"}, "efg", 10, joiner).warnings.empty());
}

TEST(PromptBudget, FailuresStopWithTheirStatus) {
  EXPECT_EQ(run_budget({"a<|x|>"}, "", 10).status, 1);  // a term spells a control piece
  EXPECT_EQ(run_budget({"a"}, "b<|x|>", 10).status, 1);
  EXPECT_EQ(run_budget({"a"}, "z", 10).status, 4);      // z has no piece
  Tokenizer spm;
  GgufVocab v;
  v.str("tokenizer.ggml.model", "unigram").strings("tokenizer.ggml.tokens", {"a"});
  ASSERT_EQ(spm.load(v.get()), 0);
  BudgetedPrompt result;
  EXPECT_EQ(apply_prompt_budget(spm, {"a"}, {}, "", 10, "test", result), 2);
}

TEST(JoinVocabularyTerms, PrefixSeparatorSuffix) {
  const VocabularyJoiner joiner{"Glossary: ", ", ", "."};
  const std::vector<std::string> terms = {"Quorvel", "zelcor", "ggml"};
  EXPECT_EQ(join_vocabulary_terms(joiner, terms, 0), "");
  EXPECT_EQ(join_vocabulary_terms(joiner, terms, 1), "Glossary: Quorvel.");
  EXPECT_EQ(join_vocabulary_terms(joiner, terms, 3), "Glossary: Quorvel, zelcor, ggml.");
}

}  // namespace
}  // namespace zelcor
