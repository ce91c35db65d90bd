#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <ggml.h>

#include "log_lines.h"
#include "scripted_architecture.h"
#include "zelcor.h"

namespace zelcor::runtest {
namespace {

constexpr uint64_t bit(zelcor_feature f) { return uint64_t{1} << f; }

const char* const kTwoTerms[] = {"alpha", nullptr};
const char* const kTerms[] = {"alpha", "", "beta"};

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script() = Script{};
    model_ = make_model(voxtral_realtime_ops());
    session_ = std::make_unique<ScriptedSession>();
    session_->model = model_.get();
    zelcor_run_params_init(&params_);
  }

  zelcor_status run() {
    return zelcor_run(session_.get(), samples_.data(), static_cast<int>(samples_.size()), &params_);
  }

  // A first run whose result later refusals must leave readable.
  void run_previous() {
    script().run_text = "previous";
    zelcor_run_params defaults;
    zelcor_run_params_init(&defaults);
    ASSERT_EQ(zelcor_run(session_.get(), samples_.data(), 4, &defaults), ZELCOR_OK);
    script().run_text = "scripted text";
    script().run_calls = 0;
    script().releases = 0;
  }

  std::unique_ptr<ScriptedModel> model_;
  std::unique_ptr<ScriptedSession> session_;
  zelcor_run_params params_{};
  std::vector<float> samples_ = std::vector<float>(160, 0.1f);
};

struct RequestCase {
  const char* name;
  std::function<void(zelcor_run_params&, ScriptedModel&)> setup;
  zelcor_status status;
  const char* error_line;  // the level-3 line the refusal logs, or NULL
};

TEST_F(RunTest, RequestValidationTable) {
  static zelcor_ext_header short_ext{8, ZELCOR_EXT_TAG('V', 'R', 'S', 'T'), {}};
  static zelcor_ext_header ext{16, ZELCOR_EXT_TAG('V', 'R', 'S', 'T'), {}};
  const auto languages = [](ScriptedModel& m) { m.set_languages({"en", "de"}); };
  const std::vector<RequestCase> cases = {
      {"segment on a model without timestamps",
       [](auto& p, auto& m) {
         m.caps.max_timestamp_kind = 0;
         p.timestamps = 2;
       },
       12, nullptr},
      {"auto on a model without timestamps",
       [](auto& p, auto& m) {
         m.caps.max_timestamp_kind = 0;
         p.timestamps = 1;
       },
       0, nullptr},
      {"none on an auto model",
       [](auto& p, auto& m) {
         m.caps.max_timestamp_kind = 1;
         p.timestamps = 0;
       },
       12, nullptr},
      {"token on a word model",
       [](auto& p, auto& m) {
         m.caps.max_timestamp_kind = 3;
         p.timestamps = 4;
       },
       12, nullptr},
      {"word on a word model",
       [](auto& p, auto& m) {
         m.caps.max_timestamp_kind = 3;
         p.timestamps = 3;
       },
       0, nullptr},
      {"word on an unknown maximum",
       [](auto& p, auto& m) {
         m.caps.max_timestamp_kind = 9;
         p.timestamps = 3;
       },
       12, nullptr},
      {"task 3", [](auto& p, auto&) { p.task = 3; }, 1, nullptr},
      {"task -1", [](auto& p, auto&) { p.task = -1; }, 1, nullptr},
      {"timestamps 5", [](auto& p, auto&) { p.timestamps = 5; }, 1, nullptr},
      {"pnc 3", [](auto& p, auto&) { p.pnc = 3; }, 1, nullptr},
      {"itn -1", [](auto& p, auto&) { p.itn = -1; }, 1, nullptr},
      {"diarize 3", [](auto& p, auto&) { p.diarize = 3; }, 1, nullptr},
      {"unlisted language",
       [&](auto& p, auto& m) {
         languages(m);
         p.language = "fr";
       },
       10, nullptr},
      {"listed language",
       [&](auto& p, auto& m) {
         languages(m);
         p.language = "de";
       },
       0, nullptr},
      {"any language on an empty list", [](auto& p, auto&) { p.language = "fr"; }, 0, nullptr},
      {"unlisted target",
       [](auto& p, auto& m) {
         m.caps.supports_translate = true;
         m.set_translate_targets({"de"});
         p.task = 1;
         p.target_language = "fr";
       },
       10, nullptr},
      {"pair not offered",
       [](auto& p, auto& m) {
         m.caps.supports_translate = true;
         m.translation_pairs = {"en>de", "de>en"};
         p.task = 1;
         p.language = "en";
         p.target_language = "fr";
       },
       10, nullptr},
      {"offered pair",
       [](auto& p, auto& m) {
         m.caps.supports_translate = true;
         m.translation_pairs = {"en>de", "de>en"};
         p.task = 1;
         p.language = "en";
         p.target_language = "de";
       },
       0, nullptr},
      {"translate on a non-translating model",
       [](auto& p, auto& m) {
         m.set_translate_targets({"de"});
         p.task = 1;
         p.language = "en";
         p.target_language = "de";
       },
       11, nullptr},
      {"transcribe ignores the target",
       [](auto& p, auto& m) {
         m.set_translate_targets({"de"});
         p.target_language = "fr";
       },
       0, nullptr},
      {"NULL vocabulary entry without the feature",
       [](auto& p, auto&) {
         p.vocabulary = kTwoTerms;
         p.n_vocabulary = 2;
       },
       1, "zelcor_run: vocabulary has a NULL entry"},
      {"negative vocabulary count",
       [](auto& p, auto&) {
         p.vocabulary = kTwoTerms;
         p.n_vocabulary = -1;
       },
       1, "zelcor_run: vocabulary is NULL or n_vocabulary is negative"},
      {"vocabulary count without terms", [](auto& p, auto&) { p.n_vocabulary = 1; }, 1,
       "zelcor_run: vocabulary is NULL or n_vocabulary is negative"},
      {"prefix without the feature", [](auto& p, auto&) { p.prefix = "so far"; }, 1,
       "zelcor_run: this model does not support a transcript prefix (ZELCOR_FEATURE_TRANSCRIPT_PREFIX)"},
      {"prefix with the feature",
       [](auto& p, auto& m) {
         m.feature_bits = bit(ZELCOR_FEATURE_TRANSCRIPT_PREFIX);
         p.prefix = "so far";
       },
       0, nullptr},
      {"instruct without the feature",
       [](auto& p, auto&) {
         p.task = 2;
         p.prompt = "summarise";
       },
       11, "zelcor_run: this model does not support ZELCOR_TASK_INSTRUCT (ZELCOR_FEATURE_INSTRUCT)"},
      {"instruct without a prompt",
       [](auto& p, auto& m) {
         m.feature_bits = bit(ZELCOR_FEATURE_INSTRUCT);
         p.task = 2;
         p.prompt = "";
       },
       1, "zelcor_run: ZELCOR_TASK_INSTRUCT requires a non-empty prompt"},
      {"instruct with a target",
       [](auto& p, auto& m) {
         m.feature_bits = bit(ZELCOR_FEATURE_INSTRUCT);
         p.task = 2;
         p.prompt = "x";
         p.target_language = "de";
       },
       1, "zelcor_run: ZELCOR_TASK_INSTRUCT does not take a target_language"},
      {"instruct with word timestamps",
       [](auto& p, auto& m) {
         m.feature_bits = bit(ZELCOR_FEATURE_INSTRUCT);
         m.caps.max_timestamp_kind = 4;
         p.task = 2;
         p.prompt = "x";
         p.timestamps = 3;
       },
       1, "zelcor_run: ZELCOR_TASK_INSTRUCT supports timestamps NONE or AUTO only"},
      {"instruct with auto timestamps",
       [](auto& p, auto& m) {
         m.feature_bits = bit(ZELCOR_FEATURE_INSTRUCT);
         p.task = 2;
         p.prompt = "x";
         p.timestamps = 1;
       },
       0, nullptr},
      {"instruct with a prefix",
       [](auto& p, auto& m) {
         m.feature_bits = bit(ZELCOR_FEATURE_INSTRUCT) | bit(ZELCOR_FEATURE_TRANSCRIPT_PREFIX);
         p.task = 2;
         p.prompt = "x";
         p.prefix = "so far";
       },
       1, "zelcor_run: a transcript prefix is not supported with ZELCOR_TASK_INSTRUCT"},
      {"prefix holding a control piece",
       [](auto& p, auto& m) {
         m.feature_bits = bit(ZELCOR_FEATURE_TRANSCRIPT_PREFIX);
         m.vocab.emplace();
         m.vocab->set_tokens({"a", "b", "<|endoftext|>"}, -1, -1, 2, -1);
         p.prefix = "ab <|endoftext|>";
       },
       1, nullptr},
      {"prompt holding a control piece",
       [](auto& p, auto& m) {
         m.feature_bits = bit(ZELCOR_FEATURE_CONTEXT_PROMPT);
         m.vocab.emplace();
         m.vocab->set_tokens({"a", "<|endoftext|>"}, -1, -1, 1, -1);
         p.prompt = "<|endoftext|>";
       },
       1, nullptr},
      {"ignored prompt is not checked",
       [](auto& p, auto& m) {
         m.vocab.emplace();
         m.vocab->set_tokens({"a", "<|endoftext|>"}, -1, -1, 1, -1);
         p.prompt = "<|endoftext|>";
       },
       0, nullptr},
      {"architecture veto", [](auto&, auto&) { script().validate_request_status = 6; }, 6, nullptr},
      {"extension shorter than its header", [](auto& p, auto&) { p.ext = &short_ext; }, 14, nullptr},
      {"extension the architecture refuses",
       [](auto& p, auto&) {
         p.ext = &ext;
         script().accepts_ext = false;
       },
       1, nullptr},
      {"extension the architecture accepts", [](auto& p, auto&) { p.ext = &ext; }, 0, nullptr},
      {"run record of 67 bytes", [](auto& p, auto&) { p.struct_size = 67; }, 14, nullptr},
      {"run record of 68 bytes",
       [](auto& p, auto&) {
         p.struct_size = 68;
         p.prompt = "beyond the record";
       },
       0, nullptr},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    run_previous();
    c.setup(params_, *model_);
    LogLines log;
    EXPECT_EQ(run(), c.status);
    if (c.status != ZELCOR_OK) {
      EXPECT_EQ(script().run_calls, 0);
      EXPECT_EQ(script().releases, 0);
      EXPECT_STREQ(zelcor_full_text(session_.get()), "previous");
    } else {
      EXPECT_EQ(script().run_calls, 1);
      EXPECT_STREQ(zelcor_full_text(session_.get()), "scripted text");
    }
    if (c.error_line != nullptr) {
      EXPECT_EQ(log.count(ZELCOR_LOG_ERROR, c.error_line), 1);
    }
  }
}

TEST_F(RunTest, PromptWithoutAContextSlotWarnsOnceAndIsDropped) {
  params_.prompt = "names: Ada";
  LogLines log;
  ASSERT_EQ(run(), ZELCOR_OK);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.count(ZELCOR_LOG_WARN,
                      "zelcor_run: model 'voxtral_realtime' has no context-prompt slot; ignoring prompt. Use "
                      "zelcor_model_supports(model, ZELCOR_FEATURE_CONTEXT_PROMPT) to pre-check, or "
                      "ZELCOR_TASK_INSTRUCT on models with ZELCOR_FEATURE_INSTRUCT."),
            1);
  EXPECT_FALSE(script().last_prompt.has_value());
}

TEST_F(RunTest, PromptAndVocabularyReachAModelThatTakesThem) {
  model_->feature_bits = bit(ZELCOR_FEATURE_CONTEXT_PROMPT) | bit(ZELCOR_FEATURE_VOCABULARY);
  params_.prompt = "names: Ada";
  params_.vocabulary = kTerms;
  params_.n_vocabulary = 3;
  LogLines log;
  ASSERT_EQ(run(), ZELCOR_OK);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(script().last_prompt, "names: Ada");
  EXPECT_EQ(script().last_vocabulary, (std::vector<std::string>{"alpha", "beta"}));
}

TEST_F(RunTest, VocabularyWithoutTheFeatureIsDroppedWithItsCount) {
  params_.vocabulary = kTerms;
  params_.n_vocabulary = 3;
  params_.prompt = "";
  LogLines log;
  ASSERT_EQ(run(), ZELCOR_OK);
  EXPECT_EQ(
      log.count(ZELCOR_LOG_WARN,
                "zelcor_run: model 'voxtral_realtime' does not support vocabulary; ignoring 3 term(s). Use "
                "zelcor_model_supports(model, ZELCOR_FEATURE_VOCABULARY) to pre-check."),
      1);
  EXPECT_EQ(log.lines().size(), 1u);  // an empty prompt is dropped silently
  EXPECT_EQ(script().last_params.vocabulary, nullptr);
  EXPECT_EQ(script().last_params.n_vocabulary, 0);
  EXPECT_EQ(script().last_params.prompt, nullptr);
}

TEST_F(RunTest, ControlsTheModelCannotSwitchWarnAndRun) {
  model_->variant.clear();
  model_->feature_bits = bit(ZELCOR_FEATURE_ITN);
  params_.pnc = ZELCOR_TOGGLE_ON;
  params_.itn = ZELCOR_TOGGLE_OFF;  // the model can switch itn: no warning
  params_.diarize = ZELCOR_TOGGLE_OFF;
  LogLines log;
  ASSERT_EQ(run(), ZELCOR_OK);
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(
      log.count(ZELCOR_LOG_WARN,
                "zelcor_run: caller requested pnc=ON but model 'voxtral_realtime' (variant '(unknown)') does "
                "not support pnc control; output will use the model's default behavior. Use "
                "zelcor_model_supports(model, ZELCOR_FEATURE_PNC) to pre-check."),
      1);
  EXPECT_EQ(
      log.count(ZELCOR_LOG_WARN,
                "zelcor_run: caller requested diarize=OFF but model 'voxtral_realtime' (variant '(unknown)') "
                "does not support diarization control; output will use the model's default behavior. Use "
                "zelcor_model_supports(model, ZELCOR_FEATURE_DIARIZATION) to pre-check."),
      1);
}

TEST_F(RunTest, MissingAudioIsRefusedAndKeepsThePreviousResult) {
  run_previous();
  session_->batch_results.resize(2);
  EXPECT_EQ(zelcor_run(session_.get(), samples_.data(), 0, &params_), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(zelcor_run(session_.get(), samples_.data(), -5, &params_), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(zelcor_run(session_.get(), nullptr, 16, &params_), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(zelcor_run(nullptr, samples_.data(), 16, &params_), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(session_->batch_results.size(), 2u);
  EXPECT_STREQ(zelcor_full_text(session_.get()), "previous");
  EXPECT_EQ(script().run_calls, 0);

  // Audio given: the batch results go even when the request is refused afterwards.
  params_.task = 7;
  EXPECT_EQ(run(), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(session_->batch_results.empty());
  EXPECT_STREQ(zelcor_full_text(session_.get()), "previous");
}

TEST_F(RunTest, SamplesReachTheArchitectureUnchanged) {
  samples_ = {0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -2.0f};
  ASSERT_EQ(run(), ZELCOR_OK);
  ASSERT_EQ(script().last_samples.size(), 4u);
  EXPECT_EQ(script().last_samples[0], 0.5f);
  EXPECT_TRUE(std::isnan(script().last_samples[1]));
  EXPECT_TRUE(std::isinf(script().last_samples[2]));
  EXPECT_EQ(script().last_samples[3], -2.0f);
}

TEST_F(RunTest, AThrowingRunReleasesItsScratchAndKeepsItsPartialResult) {
  ggml_init_params init{1024, nullptr, true};
  session_->scratch_ctx = ggml_init(init);
  script().run_throws = true;
  script().run_text = "partial";
  LogLines log;
  EXPECT_EQ(run(), ZELCOR_ERR_BACKEND);
  EXPECT_EQ(log.count(ZELCOR_LOG_ERROR, "zelcor_run: caught backend exception: scripted run failure"), 1);
  EXPECT_EQ(script().releases, 1);
  EXPECT_EQ(session_->scratch_ctx, nullptr);
  EXPECT_STREQ(zelcor_full_text(session_.get()), "partial");
  zelcor_timings timings;
  zelcor_timings_init(&timings);
  ASSERT_EQ(zelcor_get_timings(session_.get(), &timings), ZELCOR_OK);
  EXPECT_FLOAT_EQ(timings.decode_ms, 5.0f);
}

TEST_F(RunTest, AnArchitectureStatusIsReturnedAfterTheScratchIsReleased) {
  for (int status : {ZELCOR_ERR_INPUT_TOO_LONG, ZELCOR_ERR_OUTPUT_TRUNCATED, ZELCOR_ERR_ABORTED}) {
    SCOPED_TRACE(status);
    script().releases = 0;
    script().run_status = status;
    EXPECT_EQ(run(), status);
    EXPECT_EQ(script().releases, 1);
  }
}

TEST_F(RunTest, ARunStartsFromAnEmptyResultAndLeavesTheStreamIdle) {
  session_->tokens.resize(3);
  session_->timestamp_kind = 3;
  session_->aborted = true;
  session_->capped = true;
  session_->stream_state = 2;
  session_->stream_revision = 4;
  session_->committed_text = "old";
  session_->committed_bytes = 3;
  session_->history = {"a", "b"};
  session_->mel_us = 7;
  script().run_sets_result = false;
  ASSERT_EQ(run(), ZELCOR_OK);
  EXPECT_TRUE(session_->tokens.empty());
  EXPECT_EQ(session_->timestamp_kind, 0);
  EXPECT_FALSE(session_->has_result);
  EXPECT_FALSE(session_->aborted);
  EXPECT_FALSE(session_->capped);
  EXPECT_EQ(session_->stream_state, 0);
  EXPECT_EQ(session_->stream_revision, 0);
  EXPECT_TRUE(session_->committed_text.empty());
  EXPECT_EQ(session_->committed_bytes, 0u);
  EXPECT_TRUE(session_->history.empty());
  EXPECT_EQ(session_->mel_us, 0);
  EXPECT_STREQ(zelcor_full_text(session_.get()), "");
}

TEST_F(RunTest, ARunIsRefusedWhileAStreamIsActive) {
  run_previous();
  session_->stream_state = 1;
  EXPECT_EQ(run(), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(session_->stream_state, 1);
  EXPECT_STREQ(zelcor_full_text(session_.get()), "previous");
}

TEST_F(RunTest, AModelWithoutARunSlotStartsAndGives2) {
  static const arch_ops kEmpty = {"scripted_empty", nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr,          nullptr, nullptr, nullptr, nullptr, nullptr};
  model_->ops = &kEmpty;
  session_->full_text = "old";
  session_->has_result = true;
  EXPECT_EQ(run(), ZELCOR_ERR_NOT_IMPLEMENTED);
  EXPECT_STREQ(zelcor_full_text(session_.get()), "");  // the run had started: the old result is gone
  EXPECT_EQ(script().releases, 1);
}

}  // namespace
}  // namespace zelcor::runtest
