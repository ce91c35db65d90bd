// The single run: a scripted transcript through the parser, its statuses, the context boundary,
// chunked against single-shot prefill, the cache, aborts, bad input and the performance report.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/lm/kv_cache.h"
#include "models/moss/moss_run.h"
#include "moss_fixture.h"
#include "moss_run_support.h"
#include "testkit/loaded_model.h"

namespace zelcor::moss::test {
namespace {

using fixture::make_moss_fixture;
using fixture::MossFixtureSpec;
using testkit::LoadedModel;
using testkit::LogCapture;

struct MossSegment {
  std::string text;
  int64_t t0, t1;
  int32_t speaker;
  bool operator==(const MossSegment&) const = default;
};

void PrintTo(const MossSegment& s, std::ostream* os) {
  *os << "{" << s.text << ", " << s.t0 << "-" << s.t1 << ", S" << s.speaker << "}";
}

struct MossRunResult {
  int status = -1;
  std::string text, raw;
  std::vector<MossSegment> segments;
  std::vector<MossSegment> speakers;  // text empty
  int timestamp_kind = -1;
};

MossRunResult run_moss(LoadedModel& m, const std::vector<float>& audio, const zelcor_run_params* params = nullptr) {
  MossRunResult r;
  r.status = zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), params);
  r.text = zelcor_full_text(m.session);
  r.raw = zelcor_raw_text(m.session);
  r.timestamp_kind = zelcor_returned_timestamp_kind(m.session);
  for (int i = 0; i < zelcor_n_segments(m.session); ++i) {
    zelcor_segment s;
    zelcor_segment_init(&s);
    EXPECT_EQ(zelcor_get_segment(m.session, i, &s), ZELCOR_OK);
    r.segments.push_back({s.text != nullptr ? s.text : "", s.t0_ms, s.t1_ms, s.speaker_id});
  }
  for (int i = 0; i < zelcor_n_speaker_segments(m.session); ++i) {
    zelcor_speaker_segment s;
    zelcor_speaker_segment_init(&s);
    EXPECT_EQ(zelcor_get_speaker_segment(m.session, i, &s), ZELCOR_OK);
    r.speakers.push_back({"", s.t0_ms, s.t1_ms, s.speaker_id});
  }
  return r;
}

const std::vector<std::string> kScriptedTurns = {"[0.00]", "[S1]", " Hello", "[1.00]", "[S2]", " Hi", ".",
                                               fixture::kEosPiece};

// 1.2 s: two chunks, 25 + 5 audio tokens and the marker "1" between them, a prompt of 45.
TEST(MossRun, AScriptedTranscriptBecomesSpeakerTurns) {
  LoadedModel m(make_moss_fixture(moss_scripted(kScriptedTurns)).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  params.diarize = ZELCOR_TOGGLE_ON;
  params.timestamps = ZELCOR_TIMESTAMPS_SEGMENT;
  const MossRunResult r = run_moss(m, moss_tone(19200), &params);
  EXPECT_EQ(r.status, ZELCOR_OK);
  EXPECT_EQ(r.raw, "[0.00][S1] Hello[1.00][S2] Hi.");
  EXPECT_EQ(r.text, "Hello Hi.");
  EXPECT_EQ(r.timestamp_kind, ZELCOR_TIMESTAMPS_SEGMENT);
  EXPECT_EQ(r.segments, (std::vector<MossSegment>{{"Hello", 0, 1000, 1}, {"Hi.", 1000, 1200, 2}}));
  EXPECT_EQ(r.speakers, (std::vector<MossSegment>{{"", 0, 1000, 1}, {"", 1000, 1200, 2}}));

  const MossRunResult plain = run_moss(m, moss_tone(19200));
  EXPECT_EQ(plain.text, "Hello Hi.");
  EXPECT_EQ(plain.segments, (std::vector<MossSegment>{{"Hello", 0, 1000, 0}, {"Hi.", 1000, 1200, 0}}))
      << "the default run parameters ask for no diarization";
  EXPECT_TRUE(plain.speakers.empty());
}

TEST(MossRun, ScriptedAnswersGiveTheirStatusAndKeepTheirText) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    int status;
    const char* raw;
  };
  const Case cases[] = {
      {"an answer that ends at once", {fixture::kEosPiece}, ZELCOR_OK, ""},
      {"an answer without tags", {" Hello", " there", fixture::kEosPiece}, ZELCOR_OK, " Hello there"},
      // " there" is its own successor: the guard stops the repeats and keeps one.
      {"a repeating answer", {" Hello", " there"}, ZELCOR_ERR_REPETITION, " Hello there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedModel m(make_moss_fixture(moss_scripted(c.script)).file);
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    const MossRunResult r = run_moss(m, moss_tone(6400));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.raw, c.raw);
    EXPECT_EQ(r.text, c.raw) << "no turns: the decoded text";
    EXPECT_EQ(r.segments, (std::vector<MossSegment>{{c.raw, 0, 400, 0}})) << "one segment over the audio";
    EXPECT_EQ(r.timestamp_kind, ZELCOR_TIMESTAMPS_NONE);
  }
}

// A chain through every ordinary piece, longer than the budget of 256: the run stops there with
// the warning and keeps the 256 tokens.
TEST(MossRun, AnAnswerLongerThanTheBudgetIsTruncatedWithItsText) {
  MossFixtureSpec spec;
  const testkit::ByteBpeTokens tokens = fixture::fixture_tokens();
  spec.script = {tokens.id("\n")};
  const int32_t eos = tokens.id(fixture::kEosPiece);
  for (int32_t id = 0; id < fixture::kVocabSize; ++id) {
    if (id != spec.script.front() && id != eos) spec.script.push_back(id);
  }
  ASSERT_GT(spec.script.size(), 257u);
  spec.decoder = {64, 320, 2, {8, 2, 8, 4096, 1e-6f, 10000.0f}};
  LoadedModel m(make_moss_fixture(spec).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  LogCapture log;
  const MossRunResult r = run_moss(m, moss_tone(6400));
  EXPECT_EQ(r.status, ZELCOR_ERR_OUTPUT_TRUNCATED);
  EXPECT_TRUE(log.contains("moss run: output truncated at 256 tokens")) << testing::PrintToString(log.lines());
  EXPECT_EQ(r.raw, moss_model(m).vocab.decode(spec.script.data() + 1, 256));
}

// The prompt of 45 takes n_ctx 301 with the 256 generation tokens; 300 is too small.
TEST(MossRun, ThePromptMustLeaveTheGenerationReserve) {
  const testkit::GgufFixture file = make_moss_fixture(moss_scripted({" Hi", fixture::kEosPiece})).file;
  struct Case {
    int32_t n_ctx;
    int status;
  };
  for (const Case& c : {Case{301, ZELCOR_OK}, Case{300, ZELCOR_ERR_INPUT_TOO_LONG}, Case{0, ZELCOR_OK}}) {
    SCOPED_TRACE(c.n_ctx);
    LoadedModel m(file);
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    moss_session(m).n_ctx = c.n_ctx;
    LogCapture log;
    const MossRunResult r = run_moss(m, moss_tone(19200));
    EXPECT_EQ(r.status, c.status);
    if (c.status == ZELCOR_ERR_INPUT_TOO_LONG) {
      EXPECT_TRUE(log.contains("moss run: input too long — 45 prompt + 256 generation exceed the 300-token context."))
          << testing::PrintToString(log.lines());
      EXPECT_EQ(r.raw, "");
      EXPECT_TRUE(r.segments.empty());
    } else {
      EXPECT_EQ(r.raw, " Hi");
    }
  }
}

// Random weights with F32 caches and exact attention: a prompt prefilled in chunks decodes exactly
// as the prompt prefilled at once, whether the chunks split the audio, a marker or the suffix.
TEST(MossRun, ChunkedPrefillDecodesAsSingleShot) {
  MossFixtureSpec spec;
  spec.seed = 5;
  const testkit::GgufFixture file = make_moss_fixture(spec).file;
  const std::vector<float> audio = moss_tone(19200, 300.0);
  auto run_with_chunk = [&](const char* chunk, std::vector<std::string>& lines) {
    ScopedMossEnv env("ZELCOR_PREFILL_CHUNK", chunk);
    LoadedModel m(file);
    EXPECT_EQ(m.load_status, ZELCOR_OK);
    moss_f32_cache(m);
    moss_session(m).decoder_use_flash = false;
    LogCapture log;
    MossRunResult r = run_moss(m, audio);
    lines = log.lines();
    return r;
  };
  std::vector<std::string> lines;
  const MossRunResult whole = run_with_chunk("45", lines);
  EXPECT_FALSE(whole.raw.empty());
  for (const std::string& line : lines) EXPECT_EQ(line.find("chunks of"), std::string::npos) << line;
  struct Case {
    const char* chunk;
    const char* log_line;
  };
  for (const Case& c : {Case{"44", "moss run: 45 tokens in 2 chunks of 44"}, Case{"3", "moss run: 45 tokens in 15 chunks of 3"},
                        Case{"29", "moss run: 45 tokens in 2 chunks of 29"}}) {
    SCOPED_TRACE(c.chunk);
    const MossRunResult chunked = run_with_chunk(c.chunk, lines);
    EXPECT_EQ(chunked.status, whole.status);
    EXPECT_EQ(chunked.raw, whole.raw);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.log_line), lines.end()) << testing::PrintToString(lines);
  }
}

// The first cache (2048 positions) holds a run's 1024 and is reused; a smaller one is replaced.
TEST(MossRun, TheCacheIsReusedWhenLargeEnoughAndGrownOtherwise) {
  LoadedModel m(make_moss_fixture(moss_scripted({" Hi", fixture::kEosPiece})).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  MossSession& session = moss_session(m);
  const ggml_tensor* first_keys = session.kv.k;
  EXPECT_EQ(run_moss(m, moss_tone(6400)).raw, " Hi");
  EXPECT_EQ(session.kv.k, first_keys);
  EXPECT_EQ(session.kv.n_ctx, kInitialCacheCapacity);
  const MossHparams& hp = moss_model(m).hp;
  ASSERT_TRUE(causal_lm::kv_init(session.kv, moss_model(m).backend, 64, hp.dec_n_kv_heads, hp.dec_head_dim,
                                 hp.dec_n_layers, 1));
  EXPECT_EQ(run_moss(m, moss_tone(6400)).raw, " Hi");
  EXPECT_EQ(session.kv.n_ctx, 1024);
}

void set_moss_abort(LoadedModel& m, int (*callback)(void*), void* user_data) {
  m.session->abort_callback = callback;
  m.session->abort_user_data = user_data;
}

int abort_on_call(void* user_data) {
  auto* calls = static_cast<std::pair<int, int>*>(user_data);
  return ++calls->first >= calls->second ? 1 : 0;
}

// The run asks before it starts and after every step; an abort leaves no result.
TEST(MossRun, AnAbortAtTheStartOrAfterAStepLeavesNoResult) {
  LoadedModel m(make_moss_fixture(moss_scripted({" Hello", " there", " Hi", fixture::kEosPiece})).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  for (int abort_at : {1, 2, 3}) {
    SCOPED_TRACE(abort_at);
    std::pair<int, int> calls{0, abort_at};
    set_moss_abort(m, &abort_on_call, &calls);
    const MossRunResult r = run_moss(m, moss_tone(6400));
    EXPECT_EQ(r.status, ZELCOR_ERR_ABORTED);
    EXPECT_EQ(calls.first, abort_at);
    EXPECT_EQ(r.raw, "");
    EXPECT_TRUE(r.segments.empty());
  }
  std::pair<int, int> calls{0, 100};
  set_moss_abort(m, &abort_on_call, &calls);
  EXPECT_EQ(run_moss(m, moss_tone(6400)).raw, " Hello there Hi");
  EXPECT_EQ(calls.first, 4) << "at the start and after each of the three steps";
}

TEST(MossRun, RefusesNoSamplesOrNoFrontEnd) {
  LoadedModel m(make_moss_fixture(moss_scripted({fixture::kEosPiece})).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> audio = moss_tone(6400);
  EXPECT_EQ(run(m.session, nullptr, 6400, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(run(m.session, audio.data(), 0, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(run(nullptr, audio.data(), 6400, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  moss_model(m).frontend.reset();
  EXPECT_EQ(run(m.session, audio.data(), 6400, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
}

TEST(MossRun, ThePerformanceSwitchReportsTimesAndOperations) {
  LoadedModel m(make_moss_fixture(moss_scripted({" Hello", " there", fixture::kEosPiece})).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  ScopedMossEnv perf("ZELCOR_PERF_DEBUG", "1");
  {
    LogCapture log;
    EXPECT_EQ(run_moss(m, moss_tone(6400)).raw, " Hello there");
    const std::vector<std::string> lines = log.lines();
    auto has_prefix = [&lines](const std::string& prefix) {
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    EXPECT_TRUE(has_prefix("[profile] === MOSS run: mel=")) << testing::PrintToString(lines);
    EXPECT_TRUE(has_prefix("[profile] decode: prefill="));
    EXPECT_TRUE(log.contains("steps=2  T_prompt=24  T_enc=10"));
    EXPECT_TRUE(has_prefix("[profile] step compute total="));
    EXPECT_TRUE(has_prefix("[profile] ENCODE per-op wall (node-by-node) total="));
    EXPECT_TRUE(has_prefix("[profile] DECODE per-op wall (node-by-node) total="));
    EXPECT_TRUE(has_prefix("[profile]   MUL_MAT"));
  }
  // An aborted run reports nothing; the next one collects and reports afresh.
  std::pair<int, int> calls{0, 2};
  set_moss_abort(m, &abort_on_call, &calls);
  {
    LogCapture log;
    EXPECT_EQ(run_moss(m, moss_tone(6400)).status, ZELCOR_ERR_ABORTED);
    EXPECT_FALSE(log.contains("[profile] === MOSS run"));
  }
  set_moss_abort(m, nullptr, nullptr);
  LogCapture log;
  EXPECT_EQ(run_moss(m, moss_tone(6400)).raw, " Hello there");
  EXPECT_TRUE(log.contains("steps=2  T_prompt=24  T_enc=10"));
}

}  // namespace
}  // namespace zelcor::moss::test
