// The Whisper run through the C interface on the tiny model with a position-scripted decoder:
// windows and seek, silence, temperature fallback, language detection, the transcript prefix,
// aborts and seeds; the request checks and the option resolution; the extension records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <ggml.h>

#include "core/backend/op_profile.h"
#include "models/whisper/whisper_model.h"
#include "models/whisper/whisper_options.h"
#include "seams/injected_backend_faults.h"
#include "testkit/loaded_model.h"
#include "whisper_fixture.h"
#include "zelcor.h"

namespace zelcor::whisper::test {
namespace {

using fixture::piece_id;
using fixture::ScriptStep;
using fixture::timestamp_token;
using fixture::WhisperFixtureSpec;
using testkit::LoadedModel;
using testkit::LogCapture;

const int32_t kHello = piece_id("Ġhello"), kWorld = piece_id("Ġworld");

testkit::GgufFixture scripted(std::vector<ScriptStep> script) {
  WhisperFixtureSpec spec;
  spec.script = std::move(script);
  return fixture::make_whisper_fixture(spec);
}

std::vector<float> noise(double seconds) {
  return testkit::seeded_values(3, static_cast<size_t>(seconds * 16000), 0.1f);
}

zelcor_run_params params_with(int32_t timestamps, const char* language, const zelcor_whisper_run_ext* ext) {
  zelcor_run_params p;
  zelcor_run_params_init(&p);
  p.timestamps = timestamps;
  p.language = language;
  p.ext = reinterpret_cast<const zelcor_ext_header*>(ext);
  return p;
}

std::vector<int32_t> range_of(int32_t from, int32_t to) {
  std::vector<int32_t> ids;
  for (int32_t id = from; id < to; ++id) ids.push_back(id);
  return ids;
}

const WhisperSession& whisper(const LoadedModel& m) { return *static_cast<const WhisperSession*>(m.session); }

struct Seg {
  int64_t t0, t1;
  std::string text;
  bool operator==(const Seg&) const = default;
};

std::vector<Seg> segments(zelcor_session* s) {
  std::vector<Seg> out;
  for (const auto& r : s->segments) out.push_back({r.t0_ms, r.t1_ms, r.text});
  return out;
}

// Prompt [sot, en, transcribe]: the first choice comes from position 2.
TEST(WhisperRun, TenSecondsAreOnePaddedWindow) {
  LoadedModel m(scripted(
      {{2, timestamp_token(0)}, {3, kHello}, {4, kWorld}, {5, timestamp_token(1)}, {6, fixture::kEot}}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> audio = noise(10);
  zelcor_run_params p = params_with(ZELCOR_TIMESTAMPS_SEGMENT, "en", nullptr);
  ASSERT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), &p), ZELCOR_OK);
  EXPECT_STREQ(zelcor_full_text(m.session), "hello world");
  EXPECT_STREQ(zelcor_raw_text(m.session), "<|0.00|> hello world<|1.00|>");
  EXPECT_EQ(segments(m.session), (std::vector<Seg>{{0, 1000, "hello world"}}));
  EXPECT_EQ(zelcor_returned_timestamp_kind(m.session), ZELCOR_TIMESTAMPS_SEGMENT);
  EXPECT_STREQ(zelcor_detected_language(m.session), "");
  ASSERT_EQ(whisper(m).traces.size(), 1u);
  EXPECT_EQ(whisper(m).traces[0].t1_ms, 30000);  // padded to 30 s
  EXPECT_EQ(whisper(m).traces[0].fallback_index, 0);
  EXPECT_EQ(whisper(m).mel.size(), 80u * 3000u);
  EXPECT_EQ(whisper(m).cache.T_cross, 1536);
}

TEST(WhisperRun, LongAudioResumesAtTheLastClosingTimestamp) {
  // Each window: <|0.00|> hello <|27.40|><|27.40|> world — the segment after the pair stays open.
  LoadedModel m(scripted({{2, timestamp_token(0)},
                          {3, kHello},
                          {4, timestamp_token(27.4)},
                          {5, timestamp_token(27.4)},
                          {6, kWorld},
                          {7, fixture::kEot}}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> audio = noise(45);
  zelcor_run_params p = params_with(ZELCOR_TIMESTAMPS_SEGMENT, "en", nullptr);
  ASSERT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), &p), ZELCOR_OK);
  const auto& traces = whisper(m).traces;
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].t0_ms, 0);
  EXPECT_EQ(traces[0].t1_ms, 30000);
  EXPECT_EQ(traces[1].t0_ms, 27400);
  EXPECT_EQ(traces[1].t1_ms, 45000);  // 1760 frames left
  // The second window's segment would end at 54.8 s: it stops at the end of the audio.
  EXPECT_EQ(segments(m.session), (std::vector<Seg>{{0, 27400, "hello"}, {27400, 45000, "hello"}}));
  // The first window's open tail is decoded again by the second, which ends the audio and keeps
  // all of its text.
  EXPECT_STREQ(zelcor_full_text(m.session), "hello hello world");
}

// The first window (prompt [sop, initial prompt, sot, en, transcribe]) ends inside an open
// segment; the second one (no prompt: conditioning is off) decodes that audio again from the last
// closing timestamp. The open tail enters neither text.
TEST(WhisperRun, AResumedWindowsOpenTailIsNotRepeated) {
  struct Case {
    double seconds, closing;
    int64_t second_t1;
  };
  for (const Case c : {Case{10, 8.0, 30000}, Case{45, 27.4, 45000}}) {
    SCOPED_TRACE(c.seconds);
    LoadedModel m(scripted({{2, timestamp_token(0)},
                            {3, kWorld},
                            {4, timestamp_token(1)},
                            {5, fixture::kEot},
                            {6, timestamp_token(0)},
                            {7, kHello},
                            {8, timestamp_token(c.closing)},
                            {9, timestamp_token(c.closing)},
                            {10, kWorld},
                            {11, fixture::kEot}}));
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    const std::vector<float> audio = noise(c.seconds);
    const int32_t initial[] = {kHello, kWorld, kHello};
    zelcor_whisper_run_ext ext;
    zelcor_whisper_run_ext_init(&ext);
    ext.prompt_tokens = initial;
    ext.n_prompt_tokens = 3;
    zelcor_run_params p = params_with(ZELCOR_TIMESTAMPS_SEGMENT, "en", &ext);
    ASSERT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), &p), ZELCOR_OK);
    const int64_t resume = static_cast<int64_t>(c.closing * 1000 + 0.5);
    const auto& traces = whisper(m).traces;
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[1].t0_ms, resume);
    EXPECT_EQ(traces[1].t1_ms, c.second_t1);
    EXPECT_EQ(segments(m.session), (std::vector<Seg>{{0, resume, "hello"}, {resume, resume + 1000, "world"}}));
    EXPECT_STREQ(zelcor_full_text(m.session), "hello world");
    char closing[16];
    std::snprintf(closing, sizeof(closing), "<|%.2f|>", c.closing);
    EXPECT_EQ(std::string(zelcor_raw_text(m.session)),
              std::string("<|0.00|> hello") + closing + closing + "<|0.00|> world<|1.00|>");
  }
}

// Two windows of the scripted decoder (a prompt pass and five, then three steps each), run with
// ZELCOR_PERF_DEBUG set to a mode (or unset); `lines` gives the logged lines that start with a prefix.
class WhisperPerfRun {
 public:
  WhisperPerfRun()
      : model_(scripted({{2, timestamp_token(0)},
                         {3, kWorld},
                         {4, timestamp_token(1)},
                         {5, fixture::kEot},
                         {6, timestamp_token(0)},
                         {7, kHello},
                         {8, timestamp_token(27.4)},
                         {9, timestamp_token(27.4)},
                         {10, kWorld},
                         {11, fixture::kEot}})),
        audio_(noise(45)) {
    zelcor_whisper_run_ext_init(&ext_);
    ext_.prompt_tokens = initial_;
    ext_.n_prompt_tokens = 3;
    params_ = params_with(ZELCOR_TIMESTAMPS_SEGMENT, "en", &ext_);
  }

  const LoadedModel& model() const { return model_; }

  std::vector<std::string> lines(const char* mode, const std::string& prefix) {
    if (mode != nullptr) setenv("ZELCOR_PERF_DEBUG", mode, 1);
    LogCapture log;
    EXPECT_EQ(zelcor_run(model_.session, audio_.data(), static_cast<int>(audio_.size()), &params_), ZELCOR_OK);
    unsetenv("ZELCOR_PERF_DEBUG");
    std::vector<std::string> found;
    for (const std::string& line : log.lines())
      if (line.starts_with(prefix)) found.push_back(line);
    return found;
  }

 private:
  const int32_t initial_[3] = {kHello, kWorld, kHello};
  LoadedModel model_;
  std::vector<float> audio_;
  zelcor_whisper_run_ext ext_;
  zelcor_run_params params_;
};

// ZELCOR_PERF_DEBUG reports the run's counters; "all" adds the host choice's parts.
TEST(WhisperRun, PerformanceReportCountsTheRunsWork) {
  WhisperPerfRun run;
  ASSERT_EQ(run.model().load_status, ZELCOR_OK);
  EXPECT_TRUE(run.lines(nullptr, "[whisper-perf]").empty());
  const std::vector<std::string> plain = run.lines("1", "[whisper-perf]");
  ASSERT_EQ(plain.size(), 6u);
  EXPECT_EQ(plain[0], "[whisper-perf] chunks=2  encs=2  crosses=2  prompts=2  steps=8");
  const char* starts[] = {"[whisper-perf] enc    total=", "[whisper-perf] cross  total=",
                          "[whisper-perf] prompt total=", "[whisper-perf] step   total=",
                          "[whisper-perf] step avg us  build="};
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(plain[i + 1].starts_with(starts[i])) << plain[i + 1];
  EXPECT_EQ(whisper(run.model()).perf.steps, 8);
  EXPECT_GT(whisper(run.model()).perf.enc.compute, 0);
  const std::vector<std::string> all = run.lines("all", "[whisper-perf]");
  ASSERT_EQ(all.size(), 9u);
  EXPECT_TRUE(all[6].starts_with("[whisper-perf] prompt cpu  suppress=")) << all[6];
  EXPECT_TRUE(all[7].starts_with("[whisper-perf] step   cpu  suppress=")) << all[7];
  EXPECT_TRUE(all[8].starts_with("[whisper-perf] step avg us  suppress=")) << all[8];
}

// "ops" adds the steps' operations, timed node by node: every step's graph (two windows, eight
// steps of the same graph) lands in the one profile, so each operation counts a multiple of eight.
TEST(WhisperRun, PerformanceReportTimesTheStepsOperationsWhenAsked) {
  WhisperPerfRun run;
  ASSERT_EQ(run.model().load_status, ZELCOR_OK);
  EXPECT_TRUE(run.lines("all", "[profile]").empty());
  const std::vector<std::string> ops = run.lines("ops", "[profile]");
  ASSERT_FALSE(ops.empty());
  EXPECT_TRUE(ops[0].starts_with("[profile] whisper step per-op wall (node-by-node) total=")) << ops[0];
  const OpProfile& profile = whisper(run.model()).perf.step_ops;
  EXPECT_EQ(whisper(run.model()).perf.steps, 8);
  EXPECT_GT(profile.counts[GGML_OP_MUL_MAT], 0);
  for (int op = 0; op < kProfiledOps; ++op) EXPECT_EQ(profile.counts[static_cast<size_t>(op)] % 8, 0) << op;
}

TEST(WhisperRun, AbortBetweenWindowsPublishesTheCompletedOnes) {
  LoadedModel m(scripted({{2, timestamp_token(0)},
                          {3, kHello},
                          {4, timestamp_token(27.4)},
                          {5, timestamp_token(27.4)},
                          {6, kWorld},
                          {7, fixture::kEot}}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  m.session->abort_callback = [](void* s) { return static_cast<zelcor_session*>(s)->segments.empty() ? 0 : 1; };
  m.session->abort_user_data = m.session;
  const std::vector<float> audio = noise(45);
  zelcor_run_params p = params_with(ZELCOR_TIMESTAMPS_SEGMENT, "en", nullptr);
  EXPECT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), &p), ZELCOR_ERR_ABORTED);
  EXPECT_EQ(whisper(m).traces.size(), 1u);
  EXPECT_EQ(segments(m.session), (std::vector<Seg>{{0, 27400, "hello"}}));
  EXPECT_STREQ(zelcor_full_text(m.session), "hello");
}

// Prompt [sot, en, transcribe, notimestamps]; the sot row says no speech, the first choice ties
// sixteen tokens.
TEST(WhisperRun, SilentWindowKeepsNothingAndAdvancesWhole) {
  LoadedModel m(scripted({{0, fixture::kNoSpeech}, {3, fixture::kWeakStep}, {4, fixture::kEot}}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> audio = noise(5);
  zelcor_run_params p = params_with(ZELCOR_TIMESTAMPS_NONE, "en", nullptr);
  ASSERT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), &p), ZELCOR_OK);
  EXPECT_STREQ(zelcor_full_text(m.session), "");
  EXPECT_EQ(segments(m.session), (std::vector<Seg>{{0, 0, ""}}));
  ASSERT_EQ(whisper(m).traces.size(), 1u);
  const zelcor_whisper_chunk_trace& t = whisper(m).traces[0];
  EXPECT_TRUE(t.no_speech_skip);
  EXPECT_GT(t.no_speech_prob, 0.99f);
  EXPECT_NEAR(t.avg_logprob, -std::log(16.0) / 2, 0.05);
  EXPECT_EQ(t.fallback_index, 0);
}

TEST(WhisperRun, EveryTemperatureFailsAndTheLastAttemptStands) {
  LoadedModel m(scripted({{3, fixture::kWeakStep}, {4, fixture::kEot}}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> audio = noise(5);
  zelcor_whisper_run_ext ext;
  zelcor_whisper_run_ext_init(&ext);
  ext.seed = 11;
  zelcor_run_params p = params_with(ZELCOR_TIMESTAMPS_NONE, "en", &ext);
  std::string texts[2];
  for (std::string& text : texts) {
    ASSERT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), &p), ZELCOR_OK);
    ASSERT_EQ(whisper(m).traces.size(), 1u);
    EXPECT_EQ(whisper(m).traces[0].fallback_index, 5);
    EXPECT_NEAR(whisper(m).traces[0].temperature, 1.0f, 1e-4);
    EXPECT_FALSE(whisper(m).traces[0].no_speech_skip);
    text = zelcor_full_text(m.session);
  }
  EXPECT_FALSE(texts[0].empty());
  EXPECT_EQ(texts[0], texts[1]);  // the same seed samples the same tokens
}

TEST(WhisperRun, DetectsTheLanguageOnlyWhenNoneIsGiven) {
  const int32_t de = fixture::kFirstLanguage + 2;
  LoadedModel m(
      scripted({{0, de}, {2, timestamp_token(0)}, {3, kHello}, {4, timestamp_token(1)}, {5, fixture::kEot}}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> audio = noise(3);
  zelcor_run_params p = params_with(ZELCOR_TIMESTAMPS_SEGMENT, nullptr, nullptr);
  ASSERT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), &p), ZELCOR_OK);
  EXPECT_STREQ(zelcor_detected_language(m.session), "de");
  EXPECT_STREQ(zelcor_full_text(m.session), "hello");
  p.language = "fr";
  ASSERT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), &p), ZELCOR_OK);
  EXPECT_STREQ(zelcor_detected_language(m.session), "");
}

TEST(WhisperRun, PrefixBeginsTheRawTextNotTheFullText) {
  // Prompt [sot, en, transcribe, notimestamps, hello]: auto timestamps turn off with a prefix.
  LoadedModel m(scripted({{4, kWorld}, {5, fixture::kEot}}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> audio = noise(3);
  zelcor_run_params p = params_with(ZELCOR_TIMESTAMPS_AUTO, "en", nullptr);
  p.prefix = "  hello ";
  ASSERT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), &p), ZELCOR_OK);
  EXPECT_STREQ(zelcor_raw_text(m.session), " hello world");
  EXPECT_STREQ(zelcor_full_text(m.session), "world");
  EXPECT_EQ(zelcor_returned_timestamp_kind(m.session), ZELCOR_TIMESTAMPS_NONE);
}

// Prompt [sot, en, transcribe, notimestamps]; the step from position 4 ties the sixteen weak ids,
// minus those the model suppresses: the first one left is chosen, with the log-probability of one
// in as many as are left (the choices from positions 3 and 5 are sure ones).
TEST(WhisperRun, AGreedyStepChoosesTheFirstOfTheTiesItDoesNotSuppress) {
  using fixture::kWeakFirst;
  struct Case {
    const char* name;
    std::vector<int32_t> suppress;
    int32_t chosen;
    int32_t left;
  };
  const Case cases[] = {{"nothing of the ties", {1, 2, 7}, kWeakFirst, 16},
                        {"the first tie", {1, kWeakFirst, 7}, kWeakFirst + 1, 15},
                        {"all but the last", range_of(kWeakFirst, kWeakFirst + 15), kWeakFirst + 15, 1}};
  for (const Case& c : cases) {
    WhisperFixtureSpec spec;
    spec.script = {{3, kHello}, {4, fixture::kWeakStep}, {5, fixture::kEot}};
    spec.suppress_tokens = c.suppress;
    LoadedModel m(fixture::make_whisper_fixture(spec));
    ASSERT_EQ(m.load_status, ZELCOR_OK) << c.name;
    const std::vector<float> audio = noise(2);
    zelcor_whisper_run_ext ext;
    zelcor_whisper_run_ext_init(&ext);
    ext.temperature_inc = 0.0f;
    zelcor_run_params p = params_with(ZELCOR_TIMESTAMPS_NONE, "en", &ext);
    ASSERT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), &p), ZELCOR_OK) << c.name;
    const std::vector<int32_t> want = {kHello, c.chosen};
    EXPECT_EQ(std::string(zelcor_raw_text(m.session)), static_cast<const WhisperModel&>(*m.model).vocab.decode(want.data(), 2))
        << c.name;
    ASSERT_EQ(whisper(m).traces.size(), 1u) << c.name;
    EXPECT_NEAR(whisper(m).traces[0].avg_logprob, -std::log(static_cast<double>(c.left)) / 3, 1e-4) << c.name;
  }
}

TEST(WhisperRun, AnAcceleratorPlacementGivesTheCpuPlacementsTokens) {
  // On each placement the scripted decoder (prompt [sot, en, transcribe, notimestamps]) must give
  // the script's text, and a seeded (unscripted) decoder, greedy to the end of its attempt budget,
  // the same tokens as on the CPU. Both placements step one fixed graph; the graph rebuilt per step
  // serves the tensor dump alone.
  std::string seeded[2];
  for (int32_t kind : {0, int32_t{ZELCOR_DEVICE_KIND_CUDA}}) {
    BackendFaults faults;
    faults.cpu_device_kind = kind;
    testkit::ScopedBackendFaults scoped(faults);
    const int32_t backend = kind != 0 ? ZELCOR_BACKEND_AUTO : ZELCOR_BACKEND_CPU;
    zelcor_whisper_run_ext ext;
    zelcor_whisper_run_ext_init(&ext);
    ext.temperature_inc = 0.0f;
    const std::vector<float> audio = noise(2);
    zelcor_run_params p = params_with(ZELCOR_TIMESTAMPS_NONE, "en", &ext);

    LoadedModel script(scripted({{3, kHello}, {4, kWorld}, {5, fixture::kEot}}), 1, backend);
    ASSERT_EQ(script.load_status, ZELCOR_OK) << kind;
    ASSERT_EQ(zelcor_run(script.session, audio.data(), static_cast<int>(audio.size()), &p), ZELCOR_OK) << kind;
    EXPECT_STREQ(zelcor_raw_text(script.session), " hello world") << kind;

    LoadedModel m(fixture::make_whisper_fixture({}), 1, backend);
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    ASSERT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), &p), ZELCOR_OK);
    seeded[kind != 0] = zelcor_raw_text(m.session);
  }
  EXPECT_FALSE(seeded[0].empty());
  EXPECT_EQ(seeded[0], seeded[1]);
}

TEST(WhisperRecords, LayoutAndDefaults) {
  EXPECT_EQ(sizeof(zelcor_whisper_run_ext), 80u);
  const size_t offsets[] = {offsetof(zelcor_whisper_run_ext, header.struct_size),
                            offsetof(zelcor_whisper_run_ext, header.tag),
                            offsetof(zelcor_whisper_run_ext, initial_prompt),
                            offsetof(zelcor_whisper_run_ext, prompt_tokens),
                            offsetof(zelcor_whisper_run_ext, n_prompt_tokens),
                            offsetof(zelcor_whisper_run_ext, prompt_condition),
                            offsetof(zelcor_whisper_run_ext, condition_on_prev_tokens),
                            offsetof(zelcor_whisper_run_ext, max_prev_context_tokens),
                            offsetof(zelcor_whisper_run_ext, temperature),
                            offsetof(zelcor_whisper_run_ext, temperature_inc),
                            offsetof(zelcor_whisper_run_ext, compression_ratio_thold),
                            offsetof(zelcor_whisper_run_ext, logprob_thold),
                            offsetof(zelcor_whisper_run_ext, no_speech_thold),
                            offsetof(zelcor_whisper_run_ext, seed),
                            offsetof(zelcor_whisper_run_ext, max_initial_timestamp)};
  const size_t expected[] = {0, 8, 16, 24, 32, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76};
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(offsets[i], expected[i]) << i;
  EXPECT_EQ(sizeof(zelcor_whisper_chunk_trace), 48u);
  EXPECT_EQ(zelcor_whisper_run_ext_init(nullptr), nullptr);
  EXPECT_EQ(zelcor_whisper_chunk_trace_init(nullptr), nullptr);
  zelcor_whisper_run_ext e;
  zelcor_whisper_run_ext_init(&e);
  EXPECT_EQ(e.max_prev_context_tokens, 223);
  EXPECT_FLOAT_EQ(e.temperature_inc, 0.2f);
  EXPECT_FLOAT_EQ(e.max_initial_timestamp, 1.0f);
}

std::string repeated(const char* word, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + word;
  return s;
}

TEST(WhisperRequest, ValidationTable) {
  LoadedModel m(fixture::make_whisper_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  zelcor_whisper_run_ext ext;
  zelcor_whisper_run_ext_init(&ext);
  const std::string p223 = repeated("hello", 223), p224 = repeated("hello", 224);
  const char* vocabulary[] = {"alpha"};
  struct Case {
    const char* name;
    std::function<void(zelcor_run_params&, zelcor_whisper_run_ext&)> edit;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"defaults", [](auto&, auto&) {}, 0, nullptr},
      {"ext_16_bytes", [](auto&, auto& e) { e.header.struct_size = 16; }, ZELCOR_ERR_STRUCT_SIZE, nullptr},
      {"ext_79_bytes", [](auto&, auto& e) { e.header.struct_size = 79; }, ZELCOR_ERR_STRUCT_SIZE, nullptr},
      {"other_tag", [](auto&, auto& e) { e.header.tag = ZELCOR_EXT_TAG('P', 'K', 'S', 'T'); },
       ZELCOR_ERR_INVALID_ARGUMENT, nullptr},
      {"prefix_with_segments",
       [](auto& p, auto&) {
         p.prefix = "hello";
         p.timestamps = ZELCOR_TIMESTAMPS_SEGMENT;
       },
       ZELCOR_ERR_INVALID_ARGUMENT,
       "whisper run: a transcript prefix does not compose with segment timestamps; use NONE or AUTO"},
      {"prefix_223", [&](auto& p, auto&) { p.prefix = p223.c_str(); }, 0, nullptr},
      {"prefix_224", [&](auto& p, auto&) { p.prefix = p224.c_str(); }, ZELCOR_ERR_INVALID_ARGUMENT,
       "whisper run: transcript prefix is 224 tokens; the limit is 223"},
      {"prefix_special", [](auto& p, auto&) { p.prefix = "hi <|en|>"; }, ZELCOR_ERR_INVALID_ARGUMENT, nullptr},
      {"vocabulary_and_initial_prompt",
       [&](auto& p, auto& e) {
         p.vocabulary = vocabulary;
         p.n_vocabulary = 1;
         e.initial_prompt = "hello";
       },
       ZELCOR_ERR_INVALID_ARGUMENT,
       "whisper run: generic vocabulary/prompt cannot be combined with the whisper extension's "
       "initial_prompt/prompt_tokens"},
  };
  for (const Case& c : cases) {
    zelcor_whisper_run_ext e = ext;
    zelcor_run_params p = params_with(ZELCOR_TIMESTAMPS_NONE, nullptr, &e);
    c.edit(p, e);
    LogCapture log;
    EXPECT_EQ(whisper_validate_request(m.session, &p), c.status) << c.name;
    if (c.message != nullptr) {
      EXPECT_TRUE(log.contains(c.message)) << c.name;
    }
  }
  EXPECT_EQ(whisper_validate_request(m.session, nullptr), ZELCOR_OK);
  EXPECT_TRUE(whisper_accepts_ext(m.model, 0, ZELCOR_WHISPER_RUN_EXT_TAG));
  EXPECT_FALSE(whisper_accepts_ext(m.model, 1, ZELCOR_WHISPER_RUN_EXT_TAG));
}

struct Resolved {
  int status = 0;
  WhisperRunOptions o;
};

Resolved resolve(const LoadedModel& m, const zelcor_run_params& p) {
  Resolved r;
  const auto& model = *static_cast<const WhisperModel*>(m.model);
  r.status = resolve_run_ids(model, &p, r.o);
  if (r.status == 0) r.status = resolve_run_prompts(model, &p, r.o);
  return r;
}

TEST(WhisperOptions, ResolutionTable) {
  WhisperFixtureSpec english;
  english.omit = {"stt.capability.lang_detect"};
  testkit::GgufFixture ef = fixture::make_whisper_fixture(english);
  ef.set_bool("stt.capability.lang_detect", false);
  LoadedModel en_only(ef);
  LoadedModel multi(fixture::make_whisper_fixture({}));
  WhisperFixtureSpec nosop;
  nosop.omit = {"stt.whisper.prev_sot_token_id"};
  nosop.startofprev_piece = false;
  LoadedModel no_sop(fixture::make_whisper_fixture(nosop));
  ASSERT_EQ(en_only.load_status, ZELCOR_OK);
  ASSERT_EQ(multi.load_status, ZELCOR_OK);
  ASSERT_EQ(no_sop.load_status, ZELCOR_OK);

  const int32_t sop = fixture::kPrevSot;
  const int32_t tokens_sop_first[] = {sop, 5, 6};
  const int32_t tokens_sop_later[] = {5, sop, 6};
  const int32_t tokens_outside[] = {5, fixture::kVocabSize};
  struct Case {
    const char* name;
    const LoadedModel* model;
    std::function<void(zelcor_run_params&, zelcor_whisper_run_ext&)> edit;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"word_timestamps", &multi, [](auto& p, auto&) { p.timestamps = ZELCOR_TIMESTAMPS_WORD; },
       ZELCOR_ERR_UNSUPPORTED_TIMESTAMPS, nullptr},
      {"translate_english_only", &en_only, [](auto& p, auto&) { p.task = ZELCOR_TASK_TRANSLATE; },
       ZELCOR_ERR_INVALID_ARGUMENT, "whisper run: this model does not support translate (non-multilingual variant)"},
      {"german_english_only", &en_only, [](auto& p, auto&) { p.language = "de"; }, ZELCOR_ERR_INVALID_ARGUMENT,
       "whisper run: language 'de' is not supported by this non-multilingual model (only 'en')"},
      {"english_english_only", &en_only, [](auto& p, auto&) { p.language = "en"; }, 0, nullptr},
      {"unknown_language", &multi, [](auto& p, auto&) { p.language = "sv"; }, ZELCOR_ERR_INVALID_ARGUMENT,
       "whisper run: language 'sv' not in model's language table — cannot build decoder prompt"},
      {"all_segments_alone", &multi, [](auto&, auto& e) { e.prompt_condition = 1; }, ZELCOR_ERR_INVALID_ARGUMENT,
       "whisper run: prompt_condition=ALL_SEGMENTS requires condition_on_prev_tokens=true (HF parity)"},
      {"all_segments_conditioned", &multi,
       [](auto&, auto& e) {
         e.prompt_condition = 1;
         e.condition_on_prev_tokens = true;
       },
       0, nullptr},
      {"no_sop_initial_prompt", &no_sop, [](auto&, auto& e) { e.initial_prompt = "hello"; }, ZELCOR_ERR_GGUF_LOAD,
       "whisper run: model has no <|startofprev|> token; initial_prompt / condition_on_prev_tokens unavailable"},
      {"sop_first", &multi,
       [&](auto&, auto& e) {
         e.prompt_tokens = tokens_sop_first;
         e.n_prompt_tokens = 3;
       },
       ZELCOR_ERR_INVALID_ARGUMENT, "whisper run: prompt_tokens must not include <|startofprev|> (id 50361) at index 0"},
      {"sop_later", &multi,
       [&](auto&, auto& e) {
         e.prompt_tokens = tokens_sop_later;
         e.n_prompt_tokens = 3;
       },
       0, nullptr},
      {"token_outside_vocabulary", &multi,
       [&](auto&, auto& e) {
         e.prompt_tokens = tokens_outside;
         e.n_prompt_tokens = 2;
       },
       ZELCOR_ERR_INVALID_ARGUMENT, "whisper run: prompt_tokens[1]=51865 is outside the vocabulary"},
      {"prompt_language_piece", &multi, [](auto&, auto& e) { e.initial_prompt = "say <|en|> now"; },
       ZELCOR_ERR_INVALID_ARGUMENT, "whisper run: initial_prompt contains disallowed special token \"<|en|>\" (id 50259)"},
      {"prompt_timestamp_piece", &multi, [](auto&, auto& e) { e.initial_prompt = "at <|1.00|>"; },
       ZELCOR_ERR_INVALID_ARGUMENT, "disallowed special token \"<|1.00|>\""},
      {"prompt_unknown_piece", &multi, [](auto&, auto& e) { e.initial_prompt = "a <|foo|> b"; }, 0, nullptr},
      {"prompt_open_piece", &multi, [](auto&, auto& e) { e.initial_prompt = "a <| b"; }, 0, nullptr},
  };
  for (const Case& c : cases) {
    zelcor_whisper_run_ext e;
    zelcor_whisper_run_ext_init(&e);
    e.seed = 1;
    zelcor_run_params p = params_with(ZELCOR_TIMESTAMPS_NONE, nullptr, &e);
    c.edit(p, e);
    LogCapture log;
    EXPECT_EQ(resolve(*c.model, p).status, c.status) << c.name;
    if (c.message != nullptr) {
      EXPECT_TRUE(log.contains(c.message)) << c.name;
    }
  }
}

TEST(WhisperOptions, PromptsBudgetsTemperaturesAndTimestampLimits) {
  LoadedModel m(fixture::make_whisper_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  zelcor_whisper_run_ext e;
  zelcor_whisper_run_ext_init(&e);
  e.seed = 1;
  zelcor_run_params p = params_with(ZELCOR_TIMESTAMPS_AUTO, nullptr, &e);

  Resolved r = resolve(m, p);
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(r.o.want_timestamps);
  EXPECT_EQ(r.o.budget, 223);
  EXPECT_EQ(r.o.max_initial, 50);
  EXPECT_EQ(r.o.temperatures.size(), 6u);
  EXPECT_EQ(r.o.language_token, -1);  // detected on the first window
  EXPECT_EQ(r.o.task_token, fixture::kTranscribe);

  e.max_prev_context_tokens = 0;
  e.initial_prompt = " \t\n ";
  r = resolve(m, p);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.o.budget, 223);
  EXPECT_TRUE(r.o.initial_prompt.empty());

  e.initial_prompt = "hello world";
  e.max_prev_context_tokens = 1;
  r = resolve(m, p);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.o.initial_prompt, (std::vector<int32_t>{kHello, kWorld}));
  EXPECT_EQ(r.o.first_prompt, (std::vector<int32_t>{kWorld}));  // the end of the prompt remains

  EXPECT_EQ(temperature_list(0.5f, 0.2f).size(), 3u);
  EXPECT_EQ(temperature_list(0.0f, 0.0f), (std::vector<float>{0.0f}));
  EXPECT_EQ(max_initial_index(1.0f), 50);
  EXPECT_EQ(max_initial_index(0.5f), 25);
  EXPECT_EQ(max_initial_index(-0.0f), 0);
  EXPECT_EQ(max_initial_index(-1.0f), -1);
  EXPECT_EQ(max_initial_index(NAN), -1);

  const char* vocabulary[] = {"alpha", "beta", "gamma"};
  zelcor_run_params g = params_with(ZELCOR_TIMESTAMPS_NONE, nullptr, nullptr);
  g.vocabulary = vocabulary;
  g.n_vocabulary = 3;
  r = resolve(m, g);
  ASSERT_EQ(r.status, 0);
  std::vector<int32_t> want;
  ASSERT_EQ(static_cast<const WhisperModel*>(m.model)->vocab.encode(" Glossary: alpha, beta, gamma", want), ZELCOR_OK);
  EXPECT_EQ(r.o.first_prompt, want);
}

}  // namespace
}  // namespace zelcor::whisper::test
