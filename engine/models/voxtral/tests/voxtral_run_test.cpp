// The single-utterance run through the C interface: scripted answers for each task, the budget
// and its growth past the first step graph, the context check, the chunks of long audio, the
// cache, refusals and aborts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/text/prompt_text.h"
#include "models/voxtral/voxtral_model.h"
#include "models/voxtral/voxtral_prompt.h"
#include "models/voxtral/voxtral_run.h"
#include "testkit/loaded_model.h"
#include "voxtral_fixture.h"
#include "voxtral_run_support.h"
#include "voxtral_test_model.h"

namespace zelcor::voxtral::test {
namespace {

using fixture::make_voxtral_fixture;
using fixture::VoxtralFixtureSpec;
using testkit::LogCapture;

using Segments = std::vector<std::pair<int64_t, int64_t>>;

TEST(VoxtralRun, ScriptedAnswersOfEachTask) {
  struct Case {
    const char* name;
    zelcor_run_params params;
    std::vector<float> audio;
    const char* raw;
    Segments segments;
  };
  const Case cases[] = {
      {"transcription",
       voxtral_params(ZELCOR_TASK_TRANSCRIBE),
       voxtral_tone(8000),
       " hello world",
       {{0, 500}}},
      {"transcription in fr",
       voxtral_params(ZELCOR_TASK_TRANSCRIBE, "fr"),
       voxtral_tone(8000),
       " hello world",
       {{0, 500}}},
      {"translation",
       voxtral_params(ZELCOR_TASK_TRANSLATE, nullptr, "de"),
       voxtral_tone(8000),
       "de",
       {{0, 500}}},
      {"instruct",
       voxtral_params(ZELCOR_TASK_INSTRUCT, nullptr, nullptr, "Say it."),
       voxtral_tone(8000),
       "de",
       {{0, 500}}},
      {"two chunks",
       voxtral_params(ZELCOR_TASK_TRANSCRIBE),
       voxtral_tone(16001),
       " hello world",
       {{0, 1000}}},
  };
  const fixture::VoxtralFixture fx = make_voxtral_fixture(scripted_voxtral_spec());
  VoxtralTestModel m(fx);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VoxtralRunResult r = run_voxtral(m.handle(), c.audio, &c.params);
    EXPECT_EQ(r.status, ZELCOR_OK);
    EXPECT_EQ(r.raw, c.raw);
    EXPECT_EQ(r.text, trim_whitespace(c.raw)) << "the text is trimmed, the raw text is not";
    EXPECT_EQ(r.segments, c.segments);
  }
}

TEST(VoxtralRun, AnEndFirstGivesAnEmptyTextAndARepeatStopsTheDecode) {
  VoxtralFixtureSpec spec;
  const testkit::ByteBpeTokens t = fixture::fixture_tokens(spec);
  struct Case {
    const char* name;
    std::vector<int32_t> script;
    int status;
    const char* raw;
  };
  const Case cases[] = {
      {"end first", {t.id("[TRANSCRIBE]"), t.id("</s>")}, ZELCOR_OK, ""},
      // "." is its own successor: the guard drops the repeats and keeps one.
      {"repeat", {t.id("[TRANSCRIBE]"), t.id(" hello"), t.id(".")}, ZELCOR_ERR_REPETITION, " hello."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spec.script = c.script;
    VoxtralTestModel m(make_voxtral_fixture(spec));
    ASSERT_EQ(m.load_status(), ZELCOR_OK);
    const VoxtralRunResult r = run_voxtral(m.handle(), voxtral_tone(4000));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.raw, c.raw);
    EXPECT_EQ(r.segments, (Segments{{0, 250}})) << "one segment over the input";
  }
}

TEST(VoxtralRun, AnAnswerLongerThanTheBudgetIsTruncatedWithItsText) {
  std::vector<int32_t> cycle;
  const fixture::VoxtralFixture fx = make_voxtral_fixture(cycling_voxtral_spec("[TRANSCRIBE]", cycle));
  VoxtralTestModel m(fx);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  LogCapture log;
  const VoxtralRunResult r = run_voxtral(m.handle(), voxtral_tone(8000));
  EXPECT_EQ(r.status, ZELCOR_ERR_OUTPUT_TRUNCATED);
  EXPECT_TRUE(
      log.contains("voxtral run: output truncated at 448 tokens — decode reached the generation budget "
                   "before end-of-stream; the transcript may be incomplete."))
      << testing::PrintToString(log.lines());
  const std::vector<int32_t> want = cycle_tokens(cycle, 448);
  EXPECT_EQ(r.raw, m.model().vocab.decode(want.data(), static_cast<int64_t>(want.size())));
}

// An instruct run may use all the context the prompt leaves, but its cache and first step graph
// are sized for 448 tokens: the decode passes the graph's 1024 rows, the graph doubles to the
// context and the cache grows with its rows kept.
TEST(VoxtralRun, AnInstructAnswerGrowsTheStepGraphAndTheCache) {
  std::vector<int32_t> cycle;
  VoxtralFixtureSpec spec = cycling_voxtral_spec("[/INST]", cycle);
  constexpr int32_t kContext = 1100;
  spec.decoder.hp.rope_n_ctx_orig = kContext;
  const fixture::VoxtralFixture fx = make_voxtral_fixture(spec);
  VoxtralTestModel m(fx);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const zelcor_run_params params = voxtral_params(ZELCOR_TASK_INSTRUCT, nullptr, nullptr, "Say it.");
  VoxtralPrompt prompt;
  ASSERT_EQ(build_prompt(m.model(), "Say it.", &params, 25, prompt), ZELCOR_OK);
  const auto t_prompt = static_cast<int32_t>(prompt.ids.size());
  const int32_t budget = kContext - t_prompt;
  ASSERT_GT(t_prompt + budget, 1024);
  m.session().cache.release();  // the run makes one of 1024 positions for the prompt and 448 tokens

  const VoxtralRunResult r = run_voxtral(m.handle(), voxtral_tone(8000), &params);
  EXPECT_EQ(r.status, ZELCOR_ERR_OUTPUT_TRUNCATED);
  const std::vector<int32_t> want = cycle_tokens(cycle, budget);
  EXPECT_EQ(r.raw, m.model().vocab.decode(want.data(), static_cast<int64_t>(want.size())));
  EXPECT_EQ(m.session().cache.n_ctx, kContext);
  EXPECT_EQ(m.session().cache.n_filled, kContext - 1) << "every fed position, the last token not fed";
}

TEST(VoxtralRun, ThePromptAndTheReserveMustFitTheContext) {
  const fixture::VoxtralFixture fx = make_voxtral_fixture(scripted_voxtral_spec());
  struct Case {
    int32_t n_ctx;
    int samples;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {60, 8000, ZELCOR_ERR_INPUT_TOO_LONG,
       "voxtral run: input too long — 25 audio tokens + 5 prompt exceed the 60-token context (need 478 incl. "
       "generation reserve). Shorten the audio (see zelcor_capabilities.max_audio_ms) or split it into "
       "segments."},
      {477, 16000, ZELCOR_ERR_INPUT_TOO_LONG,
       "voxtral run: input too long — 25 audio tokens + 5 prompt exceed the 477-token context (need 478"},
      {502, 16001, ZELCOR_ERR_INPUT_TOO_LONG,
       "voxtral run: input too long — 50 audio tokens + 5 prompt exceed the 502-token context (need 503"},
      {478, 16000, ZELCOR_OK, nullptr},
      {0, 16001, ZELCOR_OK, nullptr},
      {99999, 8000, ZELCOR_OK, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n_ctx << " " << c.samples);
    VoxtralTestModel m(fx);
    ASSERT_EQ(m.load_status(), ZELCOR_OK);
    m.session().n_ctx = c.n_ctx;
    LogCapture log;
    const VoxtralRunResult r = run_voxtral(m.handle(), voxtral_tone(c.samples));
    EXPECT_EQ(r.status, c.status);
    if (c.message != nullptr) {
      bool found = false;
      for (const std::string& line : log.lines()) found = found || line.starts_with(c.message);
      EXPECT_TRUE(found) << testing::PrintToString(log.lines());
      EXPECT_EQ(r.raw, "");
      EXPECT_TRUE(r.segments.empty());
    } else {
      EXPECT_EQ(r.raw, " hello world");
    }
  }
}

// The session's first cache (4096 positions) holds every run and is cleared for each; it counts the
// prompt's positions and those of the tokens fed after it.
TEST(VoxtralRun, TheCacheIsReusedAndCountsThePositionsWritten) {
  const fixture::VoxtralFixture fx = make_voxtral_fixture(scripted_voxtral_spec());
  VoxtralTestModel m(fx);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const ggml_tensor* keys = m.session().cache.k;
  for (int samples : {8000, 16001, 8000}) {
    SCOPED_TRACE(samples);
    EXPECT_EQ(run_voxtral(m.handle(), voxtral_tone(samples)).raw, " hello world");
    EXPECT_EQ(m.session().cache.k, keys);
    EXPECT_EQ(m.session().cache.n_ctx, kInitialCacheCapacity);
    const int32_t t_prompt = (samples > 16000 ? 50 : 25) + 5;
    EXPECT_EQ(m.session().cache.n_filled, t_prompt + 2) << "the prompt, then \" hello\" and \" world\"";
  }
}

// A chunk of fewer samples than its mel frames need leaves the front end short of frames.
TEST(VoxtralRun, FeaturesShortOfTheChunksFrames) {
  VoxtralFixtureSpec spec = scripted_voxtral_spec();
  spec.n_samples = 15000;
  VoxtralTestModel m(make_voxtral_fixture(spec));
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  LogCapture log;
  EXPECT_EQ(run_voxtral(m.handle(), voxtral_tone(20000)).status, ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("voxtral run: mel frames 187 < 2*100")) << testing::PrintToString(log.lines());
}

struct AbortAt {
  int call = 0;
  int seen = 0;
};

int abort_on_call(void* user) {
  auto& a = *static_cast<AbortAt*>(user);
  return ++a.seen == a.call ? 1 : 0;
}

// The callback is asked before the features, before each of the two chunks and after each step
// (" hello" and " world" are fed): an abort at any of them ends the run without a result.
TEST(VoxtralRun, RefusesBadArgumentsAndStopsWhenAborted) {
  const fixture::VoxtralFixture fx = make_voxtral_fixture(scripted_voxtral_spec());
  VoxtralTestModel m(fx);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const std::vector<float> audio = voxtral_tone(16001);
  EXPECT_EQ(run(m.handle(), nullptr, 100, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(run(m.handle(), audio.data(), 0, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(run(nullptr, audio.data(), 100, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  for (int call : {1, 2, 3, 4, 5, 6}) {
    SCOPED_TRACE(call);
    AbortAt abort{call, 0};
    m.session().abort_callback = &abort_on_call;
    m.session().abort_user_data = &abort;
    m.session().aborted = false;
    const VoxtralRunResult r = run_voxtral(m.handle(), audio);
    if (call <= 5) {
      EXPECT_EQ(r.status, ZELCOR_ERR_ABORTED);
      EXPECT_TRUE(m.session().aborted);
      EXPECT_EQ(r.raw, "");
      EXPECT_TRUE(r.segments.empty());
    } else {
      EXPECT_EQ(r.status, ZELCOR_OK);
      EXPECT_EQ(r.raw, " hello world");
      EXPECT_EQ(abort.seen, 5);
    }
  }
}

}  // namespace
}  // namespace zelcor::voxtral::test
