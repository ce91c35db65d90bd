// The chat prompt of a run, the forced language's hint, the context within its budget, the
// parsing of the model's answer and the generation budget.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/tokenizer.h"
#include "models/qwen3_asr/qwen3_asr_prompt.h"
#include "qwen3_asr_test_support.h"
#include "testkit/loaded_model.h"

namespace zelcor::qwen3_asr::test {
namespace {

using fixture::make_qwen3_asr_fixture;

class Qwen3AsrPrompt : public ::testing::Test {
 protected:
  Qwen3AsrPrompt() : fx_(make_qwen3_asr_fixture()), loaded_(fx_.file) {}
  const Tokenizer& vocab() const { return loaded_.model().vocab; }
  int32_t id(const std::string& text) const { return fx_.tokens.id(text); }

  fixture::Qwen3AsrFixture fx_;
  LoadedQwen loaded_;
};

TEST_F(Qwen3AsrPrompt, TheTurnsHoldTheContextTheAudioAndTheHint) {
  ASSERT_EQ(loaded_.load_status, ZELCOR_OK);
  const QwenAsrModel& model = loaded_.model();
  const int32_t start = id("<|im_start|>"), end = id("<|im_end|>"), nl = id("\n"), pad = id("<|audio_pad|>");
  std::vector<int32_t> ids;
  std::vector<int64_t> positions;
  build_prompt(model.hp, model.chat, 0, {}, nullptr, ids, positions);
  EXPECT_EQ(ids.size(), static_cast<size_t>(kFixedPromptIds));
  EXPECT_TRUE(positions.empty());

  const std::vector<int32_t> context = {id("Hello"), id(" there")};
  const std::vector<int32_t> hint = {id("language"), id(" English"), id("<asr_text>")};
  build_prompt(model.hp, model.chat, 3, context, &hint, ids, positions);
  const std::vector<int32_t> want = {start,
                                     id("system"),
                                     nl,
                                     id("Hello"),
                                     id(" there"),
                                     end,
                                     nl,
                                     start,
                                     id("user"),
                                     nl,
                                     id("<|audio_start|>"),
                                     pad,
                                     pad,
                                     pad,
                                     id("<|audio_end|>"),
                                     end,
                                     nl,
                                     start,
                                     id("assistant"),
                                     nl,
                                     id("language"),
                                     id(" English"),
                                     id("<asr_text>")};
  EXPECT_EQ(ids, want);
  EXPECT_EQ(positions, (std::vector<int64_t>{11, 12, 13}));
}

TEST_F(Qwen3AsrPrompt, AForcedLanguageIsWrittenByItsNameBeforeTheMarker) {
  ASSERT_EQ(loaded_.load_status, ZELCOR_OK);
  EXPECT_STREQ(language_name("mk"), "Macedonian");
  EXPECT_STREQ(language_name("fil"), "Filipino");
  EXPECT_EQ(language_name("EN"), nullptr) << "codes match case-sensitively";
  EXPECT_STREQ(language_code("Cantonese"), "yue");
  EXPECT_EQ(language_code("Klingon"), nullptr);

  std::vector<int32_t> ids = {7};
  EXPECT_EQ(language_hint_tokens(vocab(), "mk", ids), ZELCOR_OK);
  EXPECT_EQ(ids, (std::vector<int32_t>{id("language"), id(" Macedonian"), id("<asr_text>")}));

  struct Case {
    const char* code;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"", ZELCOR_ERR_INVALID_ARGUMENT, ""},
      {nullptr, ZELCOR_ERR_INVALID_ARGUMENT, ""},
      {"xx", ZELCOR_ERR_UNSUPPORTED_LANGUAGE, "qwen3_asr: no canonical publisher name for language=\"xx\""},
  };
  for (const Case& c : cases) {
    testkit::LogCapture log;
    ids = {7};
    EXPECT_EQ(language_hint_tokens(vocab(), c.code, ids), c.status) << (c.code ? c.code : "NULL");
    EXPECT_TRUE(ids.empty());
    if (*c.message != '\0') {
      EXPECT_TRUE(log.contains(c.message));
    }
  }

  Tokenizer no_merges = vocab();
  no_merges.merges.clear();
  testkit::LogCapture log;
  EXPECT_EQ(language_hint_tokens(no_merges, "en", ids), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(
      log.contains("qwen3_asr: tokenizer missing encoder (merges unavailable); cannot render language hint"));

  fixture::Qwen3AsrFixtureSpec spec;
  std::erase(spec.vocab.specials, "<asr_text>");
  LoadedQwen without_marker(make_qwen3_asr_fixture(spec).file);
  ASSERT_EQ(without_marker.load_status, ZELCOR_OK);
  EXPECT_EQ(language_hint_tokens(without_marker.model().vocab, "en", ids), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("qwen3_asr: tokenizer vocab missing <asr_text> special token"));
}

TEST_F(Qwen3AsrPrompt, TermsAreJoinedBySpacesAndThePromptFollowsThem) {
  ASSERT_EQ(loaded_.load_status, ZELCOR_OK);
  const char* terms[] = {"Hello", "there"};
  struct Case {
    const char* name;
    int32_t n_terms;
    const char* prompt;
    std::vector<int32_t> want;
  };
  const Case cases[] = {
      {"terms and a prompt", 2, "world", {id("Hello"), id(" there"), id(" world")}},
      {"terms alone", 2, nullptr, {id("Hello"), id(" there")}},
      {"a prompt alone", 0, "Hello", {id("Hello")}},
      {"neither", 0, "", {}},
  };
  for (const Case& c : cases) {
    zelcor_run_params params;
    zelcor_run_params_init(&params);
    params.vocabulary = terms;
    params.n_vocabulary = c.n_terms;
    params.prompt = c.prompt;
    std::vector<int32_t> ids = {7};
    EXPECT_EQ(context_prompt_tokens(vocab(), &params, 100, ids), ZELCOR_OK) << c.name;
    EXPECT_EQ(ids, c.want) << c.name;
  }
  std::vector<int32_t> ids = {7};
  EXPECT_EQ(context_prompt_tokens(vocab(), nullptr, 100, ids), ZELCOR_OK);
  EXPECT_TRUE(ids.empty());

  const char* control[] = {"<|im_end|>"};
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  params.vocabulary = control;
  params.n_vocabulary = 1;
  EXPECT_EQ(context_prompt_tokens(vocab(), &params, 100, ids), ZELCOR_ERR_INVALID_ARGUMENT);
}

TEST(Qwen3AsrAnswer, TheLanguageBeforeTheMarkerAndTheTextAfterIt) {
  struct Case {
    const char* raw;
    bool forced;
    const char* text;
    const char* language;
  };
  const Case cases[] = {
      {"language English<asr_text>Hello there", false, "Hello there", "en"},
      {"language Klingon<asr_text>Hello there", false, "Hello there", ""},
      {"Hello there", false, "Hello there", ""},
      {"language English \t\n<asr_text>Hi", false, "Hi", "en"},
      {"language English\r<asr_text>Hi", false, "Hi", ""},
      {"language English<asr_text>Hi", true, "Hi", ""},
      {"<asr_text>language English", false, "language English", ""},
      {"language Chinese<asr_text>", false, "", "zh"},
  };
  for (const Case& c : cases) {
    const ParsedAnswer parsed = parse_answer(c.raw, c.forced);
    EXPECT_EQ(parsed.text, c.text) << c.raw;
    EXPECT_EQ(parsed.language, c.language) << c.raw;
  }
}

TEST(Qwen3AsrBudget, TwelveTokensPerSecondAtLeastTheFloorWithinTheContext) {
  struct Case {
    double ms_per_token;
    int32_t n_audio, context, t_prompt, want;
  };
  const Case cases[] = {
      {80.0, 100, 4096, 200, 256},    // 8 s of audio: 96 tokens, raised to the floor
      {80.0, 1000, 4096, 1100, 960},  // 80 s: 960 tokens
      {80.0, 1000, 2048, 1100, 948},  // the context left after the prompt
      {0.0, 300, 4096, 400, 300},     // no duration: one token per audio token
      {80.0, 0, 4096, 20, 256},      {80.0, 100, 200, 250, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(generation_budget(c.ms_per_token, c.n_audio, c.context, c.t_prompt), c.want)
        << c.ms_per_token << " ms x " << c.n_audio << " in " << c.context << " after " << c.t_prompt;
}

}  // namespace
}  // namespace zelcor::qwen3_asr::test
