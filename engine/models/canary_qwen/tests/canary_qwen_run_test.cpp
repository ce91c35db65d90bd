// The single-utterance run: the budget and context rules, scripted answers (end of text, an empty
// answer, a repetition, the budget reached), the context check, the cache's reuse and growth, the
// refusals, the performance report, and greedy decoding against the reference on random weights.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "canary_qwen_fixture.h"
#include "canary_qwen_reference.h"
#include "canary_qwen_run_support.h"
#include "models/canary_qwen/canary_qwen_budget.h"
#include "models/canary_qwen/canary_qwen_profile.h"
#include "models/canary_qwen/canary_qwen_run.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_decoder.h"

namespace zelcor::canary_qwen::test {
namespace {

using fixture::CanaryQwenFixtureSpec;
using fixture::make_canary_qwen_fixture;
using testkit::LoadedModel;
using testkit::LogCapture;

TEST(CanaryQwenBudget, TwelveTokensPerSecondWithAFloorAndTheContextCap) {
  struct Case {
    double ms;
    int32_t n_audio, context, t_prompt, budget;
  };
  const Case cases[] = {
      {80.0, 13, 4096, 26, 256},    // 1 s: 12 by the rate, the floor
      {80.0, 500, 4096, 513, 480},  // 40 s
      {80.0, 500, 800, 513, 287},   // capped by what the context leaves
      {0.0, 300, 4096, 313, 300},   // no rate: one token per audio token
      {0.0, 100, 4096, 113, 256},
      {80.0, 0, 4096, 13, 256},     // no audio: the floor
      {80.0, 13, 20, 26, 0},        // no room at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ms << " ms x " << c.n_audio << " in " << c.context);
    EXPECT_EQ(generation_budget(c.ms, c.n_audio, c.context, c.t_prompt), c.budget);
  }
}

TEST(CanaryQwenBudget, TheContextIsTheSessionsWithinThePositionTable) {
  struct Case {
    int32_t session_n_ctx, max_positions, context;
  };
  for (const Case& c : {Case{0, 4096, 4096}, Case{-5, 4096, 4096}, Case{300, 4096, 300}, Case{4095, 4096, 4095},
                        Case{4096, 4096, 4096}, Case{9999, 4096, 4096}}) {
    SCOPED_TRACE(c.session_n_ctx);
    EXPECT_EQ(context_limit(c.session_n_ctx, c.max_positions), c.context);
  }
  struct Fit {
    int32_t t_prompt, context;
    bool fits;
  };
  for (const Fit& f : {Fit{60, 300, false}, Fit{44, 300, true}, Fit{45, 300, false}, Fit{26, 4096, true}}) {
    SCOPED_TRACE(testing::Message() << f.t_prompt << " in " << f.context);
    EXPECT_EQ(prompt_fits(f.t_prompt, f.context), f.fits);
  }
}

TEST(CanaryQwenProfile, StepTimesGiveTheirMeanPercentilesAndRange) {
  const StepTimeSummary s = summarize_step_times({5000, 1000, 3000, 2000, 4000});
  EXPECT_DOUBLE_EQ(s.mean, 3.0);
  EXPECT_DOUBLE_EQ(s.p50, 3.0);  // index floor(4 x 0.5) of the sorted times
  EXPECT_DOUBLE_EQ(s.p90, 4.0);  // floor(3.6)
  EXPECT_DOUBLE_EQ(s.p99, 4.0);  // floor(3.96)
  EXPECT_DOUBLE_EQ(s.min, 1.0);
  EXPECT_DOUBLE_EQ(s.max, 5.0);
  const StepTimeSummary one = summarize_step_times({2500});
  EXPECT_DOUBLE_EQ(one.p99, 2.5);
  EXPECT_DOUBLE_EQ(summarize_step_times({}).max, 0.0);
}

struct RunResult {
  int status = -1;
  std::string text, raw;
  std::vector<std::pair<int64_t, int64_t>> segments;
};

RunResult run_on(LoadedModel& m, const std::vector<float>& audio) {
  RunResult r;
  r.status = zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), nullptr);
  r.text = zelcor_full_text(m.session);
  r.raw = zelcor_raw_text(m.session);
  for (int i = 0; i < zelcor_n_segments(m.session); ++i) {
    zelcor_segment segment;
    zelcor_segment_init(&segment);
    EXPECT_EQ(zelcor_get_segment(m.session, i, &segment), ZELCOR_OK);
    r.segments.emplace_back(segment.t0_ms, segment.t1_ms);
  }
  return r;
}

TEST(CanaryQwenRun, ScriptedAnswersGiveTheirTextAndStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    int status;
    const char* text;
  };
  const Case cases[] = {
      {"a transcript", {" hello", " world", ".", "<|endoftext|>"}, ZELCOR_OK, " hello world."},
      {"an answer that ends at once", {"<|endoftext|>"}, ZELCOR_OK, ""},
      // " world" is its own successor: the guard stops the repeats and keeps one.
      {"a repeating answer", {" hello", " world"}, ZELCOR_ERR_REPETITION, " hello world"},
  };
  const std::vector<float> audio = tone(8000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedModel m(make_canary_qwen_fixture(scripted_spec(c.script)));
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    const RunResult r = run_on(m, audio);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.raw, c.text);
    EXPECT_EQ(r.segments, (std::vector<std::pair<int64_t, int64_t>>{{0, 500}})) << "one segment over the audio";
  }
}

// A chain through every ordinary piece, longer than the budget of 256: the run stops there with
// the warning and keeps the 256 tokens.
TEST(CanaryQwenRun, AnAnswerLongerThanTheBudgetIsTruncatedWithItsText) {
  CanaryQwenFixtureSpec spec;
  const testkit::ByteBpeTokens tokens = fixture::fixture_tokens(spec);
  spec.script = {tokens.id("\n")};
  const int32_t eos = tokens.id("<|endoftext|>");
  for (int32_t id = 0; id < fixture::kMinVocab; ++id) {
    if (id != spec.script.front() && id != eos) spec.script.push_back(id);
  }
  ASSERT_GT(spec.script.size(), 257u);
  spec.hidden_size = 64;
  spec.dec_n_heads = 8;
  spec.intermediate_size = 320;
  LoadedModel m(make_canary_qwen_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  LogCapture log;
  const RunResult r = run_on(m, tone(16000));
  EXPECT_EQ(r.status, ZELCOR_ERR_OUTPUT_TRUNCATED);
  EXPECT_TRUE(log.contains("canary_qwen run: output truncated at 256 tokens — decode reached the generation budget "
                           "before end-of-stream; the transcript may be incomplete."))
      << testing::PrintToString(log.lines());
  EXPECT_EQ(r.raw, canary_model(m).vocab.decode(spec.script.data() + 1, 256));
  EXPECT_EQ(r.segments, (std::vector<std::pair<int64_t, int64_t>>{{0, 1000}}));
}

TEST(CanaryQwenRun, TheContextMustLeaveRoomForTheOutput) {
  const testkit::GgufFixture file = make_canary_qwen_fixture(scripted_spec({" hello", "<|endoftext|>"}));
  const std::vector<float> audio = tone(60000);  // 376 frames, 47 audio tokens, a prompt of 60
  struct Case {
    int32_t n_ctx;
    int status;
  };
  for (const Case& c : {Case{300, ZELCOR_ERR_INPUT_TOO_LONG}, Case{316, ZELCOR_OK}, Case{0, ZELCOR_OK},
                        Case{99999, ZELCOR_OK}}) {
    SCOPED_TRACE(c.n_ctx);
    LoadedModel m(file);
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    canary_session(m).n_ctx = c.n_ctx;
    LogCapture log;
    const RunResult r = run_on(m, audio);
    EXPECT_EQ(r.status, c.status);
    if (c.status == ZELCOR_ERR_INPUT_TOO_LONG) {
      EXPECT_TRUE(log.contains("canary_qwen run: input too long — 47 audio + 13 prompt tokens leave no room for output "
                               "within the 300-token context (need 316). Shorten the audio (see "
                               "zelcor_capabilities.max_audio_ms) or split it into segments."))
          << testing::PrintToString(log.lines());
      EXPECT_TRUE(r.segments.empty());
      EXPECT_EQ(r.text, "");
    } else {
      EXPECT_EQ(r.text, " hello");
    }
  }
}

// The first cache (2048 positions) holds a run's 1024 and is reused; a smaller one is replaced.
TEST(CanaryQwenRun, TheCacheIsReusedWhenLargeEnoughAndGrownOtherwise) {
  LoadedModel m(make_canary_qwen_fixture(scripted_spec({" hello", "<|endoftext|>"})));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  CanaryQwenSession& session = canary_session(m);
  const ggml_tensor* first_keys = session.cache.k;
  EXPECT_EQ(run_on(m, tone(8000)).text, " hello");
  EXPECT_EQ(session.cache.k, first_keys);
  EXPECT_EQ(session.cache.n_ctx, kInitialCacheSize);
  EXPECT_EQ(run_on(m, tone(8000)).text, " hello") << "a cleared cache gives the same answer";

  const CanaryQwenModel& model = canary_model(m);
  ASSERT_TRUE(causal_lm::kv_init(session.cache, model.backend, 64, model.hp.n_kv_heads, model.hp.head_dim,
                                 model.hp.dec_n_layers, 1));
  EXPECT_EQ(run_on(m, tone(8000)).text, " hello");
  EXPECT_EQ(session.cache.n_ctx, 1024);
}

TEST(CanaryQwenRun, RefusesBadArgumentsAndStopsWhenAborted) {
  LoadedModel m(make_canary_qwen_fixture(scripted_spec({"<|endoftext|>"})));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> audio = tone(4000);
  EXPECT_EQ(run(nullptr, audio.data(), 4000, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(run(m.session, nullptr, 4000, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(run(m.session, audio.data(), 0, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  CanaryQwenSession& session = canary_session(m);
  session.abort_callback = [](void*) { return 1; };
  EXPECT_EQ(run(m.session, audio.data(), 4000, nullptr), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(session.aborted);
  EXPECT_EQ(session.mel_us, 0) << "stopped before the features";
}

TEST(CanaryQwenRun, ThePerformanceSwitchLogsTheDecodeProfile) {
  LoadedModel m(make_canary_qwen_fixture(scripted_spec({" hello", " world", "<|endoftext|>"})));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    if (on) setenv("ZELCOR_PERF_DEBUG", "1", 1);
    LogCapture log;
    EXPECT_EQ(run_on(m, tone(4000)).status, ZELCOR_OK);
    unsetenv("ZELCOR_PERF_DEBUG");
    int op_lines = 0;
    for (const std::string& line : log.lines()) op_lines += line.starts_with("[profile_decode]   op ") ? 1 : 0;
    EXPECT_EQ(log.contains("[profile_decode] step graph: n_nodes="), on);
    EXPECT_EQ(op_lines > 0, on);
    EXPECT_LE(op_lines, 12);
    // 4000 samples: 26 frames, 4 audio tokens, a prompt of 17; two steps after the prefill.
    EXPECT_EQ(log.contains("[profile_decode] T_prompt=17 max_n_kv=1024 steps=2 use_flash=1"), on)
        << testing::PrintToString(log.lines());
    EXPECT_EQ(log.contains("[profile_decode] prefill_compute="), on);
    EXPECT_EQ(log.contains("[profile_decode] step totals: input_set="), on);
    EXPECT_EQ(log.contains("[profile_decode] per-step compute ms: mean="), on);
    EXPECT_EQ(log.contains("[profile_decode] per-step argmax_get ms: mean="), on);
  }
}

// The run's greedy tokens against the reference decoder over the same rows: the reference audio of
// the run's own features spliced into the prompt's embeddings, F32 throughout. The run goes on past
// the reference's twelve tokens until its guard or budget stops it.
TEST(CanaryQwenRun, GreedyTokensMatchTheReferenceOnRandomWeights) {
  CanaryQwenFixtureSpec spec;
  spec.seed = 6;  // weights whose first twelve tokens stop neither the guard nor the reference
  LoadedModel m(make_canary_qwen_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  use_f32_cache(m);
  CanaryQwenSession& session = canary_session(m);
  session.decoder_flash = false;
  const RunResult r = run_on(m, tone(12000));
  ASSERT_TRUE(r.status == ZELCOR_OK || r.status == ZELCOR_ERR_OUTPUT_TRUNCATED || r.status == ZELCOR_ERR_REPETITION)
      << r.status;

  const int64_t n_frames = static_cast<int64_t>(session.mel.size() / 128);
  int64_t n_audio = 0;
  const std::vector<double> audio = reference_audio_embeddings(spec, session.mel, n_frames, &n_audio);
  const CanaryQwenModel& model = canary_model(m);
  const testkit::ByteBpeTokens tokens = fixture::fixture_tokens(spec);
  std::vector<int32_t> prompt = {tokens.id("<|im_start|>"), tokens.id("user"), tokens.id("\n"),
                                 tokens.id("Transcribe"),   tokens.id(" the"), tokens.id(" following"),
                                 tokens.id(":"),            tokens.id(" ")};
  ASSERT_EQ(prompt, model.prompt.prefix);
  const size_t first_audio = prompt.size();
  prompt.insert(prompt.end(), static_cast<size_t>(n_audio), tokens.id(fixture::kAudioPiece));
  prompt.insert(prompt.end(), {tokens.id("<|im_end|>"), tokens.id("\n"), tokens.id("<|im_start|>"),
                               tokens.id("assistant"), tokens.id("\n")});
  const fixture::FixtureDecoder decoder = fixture::fixture_decoder(spec);
  std::vector<testkit::ref::Vec> rows = testkit::ref::embed_tokens(decoder.lm, decoder.dims, prompt);
  const auto hidden = static_cast<int64_t>(spec.hidden_size);
  for (int64_t t = 0; t < n_audio; ++t)
    rows[first_audio + static_cast<size_t>(t)].assign(audio.begin() + t * hidden, audio.begin() + (t + 1) * hidden);
  const int32_t eos = tokens.id("<|endoftext|>");
  std::vector<int32_t> want = testkit::ref::greedy_decode(decoder.lm, decoder.dims, rows, eos, 12);
  if (want.back() == eos) want.pop_back();
  const std::string want_text = model.vocab.decode(want.data(), static_cast<int64_t>(want.size()));
  EXPECT_EQ(want.size(), 12u);
  EXPECT_EQ(r.raw.substr(0, want_text.size()), want_text);
}

}  // namespace
}  // namespace zelcor::canary_qwen::test
