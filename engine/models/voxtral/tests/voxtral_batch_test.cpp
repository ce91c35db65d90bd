// The batched run: when it goes batched and when utterance by utterance, per-utterance statuses,
// the kept batched cache, an abort, and batched tokens against the same utterances run one by one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/session_results.h"
#include "models/voxtral/voxtral_batch.h"
#include "testkit/batch_items.h"
#include "testkit/loaded_model.h"
#include "voxtral_fixture.h"
#include "voxtral_run_support.h"
#include "voxtral_test_model.h"

namespace zelcor::voxtral::test {
namespace {

using fixture::make_voxtral_fixture;
using fixture::VoxtralFixtureSpec;
using testkit::LogCapture;

int run_voxtral_batch(VoxtralTestModel& m, const std::vector<std::vector<float>>& audio,
                      const zelcor_run_params* params = nullptr) {
  std::vector<const float*> samples;
  std::vector<int> counts;
  for (const std::vector<float>& a : audio) {
    samples.push_back(a.empty() ? nullptr : a.data());
    counts.push_back(static_cast<int>(a.size()));
  }
  m.session().batch_results.clear();
  m.session().capped = false;
  return run_batch(m.handle(), samples.data(), counts.data(), static_cast<int>(samples.size()), params);
}

std::vector<std::string> raw_texts(const VoxtralSession& s) {
  std::vector<std::string> out;
  for (const BatchItemResult& r : s.batch_results) out.push_back(r.raw_text);
  return out;
}

std::vector<int> statuses(const VoxtralSession& s) {
  std::vector<int> out;
  for (const BatchItemResult& r : s.batch_results) out.push_back(r.status);
  return out;
}

// With ZELCOR_PREFILL_CHUNK 30 a two-chunk utterance needs 50 audio tokens, more than one chunk.
TEST(VoxtralBatch, TheBatchedPathAndItsSerialFallbacks) {
  const fixture::VoxtralFixture fx = make_voxtral_fixture(scripted_voxtral_spec());
  struct Case {
    const char* name;
    int utterances;
    bool decoder_flash, encoder_flash;
    int32_t task;
    const char* prefill_chunk;
    bool batched;
    const char* raw;
  };
  const Case cases[] = {
      {"two utterances", 2, true, true, ZELCOR_TASK_TRANSCRIBE, nullptr, true, " hello world"},
      {"a translation", 2, true, true, ZELCOR_TASK_TRANSLATE, nullptr, true, "de"},
      {"one utterance", 1, true, true, ZELCOR_TASK_TRANSCRIBE, nullptr, false, " hello world"},
      {"no decoder flash", 2, false, true, ZELCOR_TASK_TRANSCRIBE, nullptr, false, " hello world"},
      {"no encoder flash", 2, true, false, ZELCOR_TASK_TRANSCRIBE, nullptr, false, " hello world"},
      {"instruct", 2, true, true, ZELCOR_TASK_INSTRUCT, nullptr, false, "de"},
      {"audio beyond a prefill chunk", 2, true, true, ZELCOR_TASK_TRANSCRIBE, "30", false, " hello world"},
      {"audio within a prefill chunk", 2, true, true, ZELCOR_TASK_TRANSCRIBE, "50", true, " hello world"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VoxtralTestModel m(fx);
    ASSERT_EQ(m.load_status(), ZELCOR_OK);
    m.session().decoder_flash = c.decoder_flash;
    m.session().encoder_flash = c.encoder_flash;
    if (c.prefill_chunk != nullptr) setenv("ZELCOR_PREFILL_CHUNK", c.prefill_chunk, 1);
    const zelcor_run_params params = voxtral_params(c.task, nullptr, "de", "Say it.");
    std::vector<std::vector<float>> audio = {voxtral_tone(8000), voxtral_tone(16001, 300)};
    audio.resize(static_cast<size_t>(c.utterances));
    LogCapture log;
    EXPECT_EQ(run_voxtral_batch(m, audio, &params), ZELCOR_OK);
    unsetenv("ZELCOR_PREFILL_CHUNK");
    EXPECT_EQ(m.session().batch_cache.k != nullptr, c.batched);
    EXPECT_EQ(raw_texts(m.session()), std::vector<std::string>(audio.size(), c.raw));
    EXPECT_EQ(statuses(m.session()), std::vector<int>(audio.size(), ZELCOR_OK));
    EXPECT_EQ(
        log.contains("voxtral run_batch: utterance 1 needs >= 50 prompt tokens (> 30) — running the batch "
                     "serially so prefill can chunk"),
        c.prefill_chunk != nullptr && !c.batched)
        << testing::PrintToString(log.lines());
    if (c.batched) {
      EXPECT_EQ(m.session().raw_text, "") << "the session's own result stays empty";
    }
  }
}

// The context 480 holds a one-chunk prompt (30 ids) and its reserve, not a two-chunk one (55).
TEST(VoxtralBatch, ProblemsOfOneUtteranceStayItsOwn) {
  const fixture::VoxtralFixture fx = make_voxtral_fixture(scripted_voxtral_spec());
  struct Case {
    const char* name;
    std::vector<std::vector<float>> audio;
    std::vector<int> statuses;
    std::vector<std::string> raw;
  };
  const Case cases[] = {
      {"no samples",
       {voxtral_tone(8000), {}, voxtral_tone(4000)},
       {0, 1, 0},
       {" hello world", "", " hello world"}},
      {"too long", {voxtral_tone(8000), voxtral_tone(16001)}, {0, 17}, {" hello world", ""}},
      {"none left", {voxtral_tone(16001), {}}, {17, 1}, {"", ""}},
      {"no samples at all", {{}, {}}, {1, 1}, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VoxtralTestModel m(fx);
    ASSERT_EQ(m.load_status(), ZELCOR_OK);
    m.session().n_ctx = 480;
    LogCapture log;
    EXPECT_EQ(run_voxtral_batch(m, c.audio), ZELCOR_OK);
    EXPECT_EQ(statuses(m.session()), c.statuses);
    EXPECT_EQ(raw_texts(m.session()), c.raw);
    if (c.statuses[1] == ZELCOR_ERR_INPUT_TOO_LONG || c.statuses[0] == ZELCOR_ERR_INPUT_TOO_LONG) {
      const int index = c.statuses[0] == ZELCOR_ERR_INPUT_TOO_LONG ? 0 : 1;
      EXPECT_TRUE(
          log.contains("voxtral run_batch: utterance " + std::to_string(index) +
                       " input too long — 50 audio tokens + 5 prompt exceed the 480-token context (need 503 "
                       "incl. generation reserve). Shorten the audio (see zelcor_capabilities.max_audio_ms) "
                       "or split it into segments."))
          << testing::PrintToString(log.lines());
    }
  }
}

TEST(VoxtralBatch, TheBatchedCacheIsKeptForABatchOfItsShape) {
  const fixture::VoxtralFixture fx = make_voxtral_fixture(scripted_voxtral_spec());
  VoxtralTestModel m(fx);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const std::vector<std::vector<float>> two = {voxtral_tone(8000), voxtral_tone(4000)};
  ASSERT_EQ(run_voxtral_batch(m, two), ZELCOR_OK);
  const ggml_tensor* kept = m.session().batch_cache.k;
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(m.session().batch_cache.n_seq, 2);
  EXPECT_EQ(m.session().batch_cache.n_ctx, 1024);
  ASSERT_EQ(run_voxtral_batch(m, two), ZELCOR_OK);
  EXPECT_EQ(m.session().batch_cache.k, kept);
  EXPECT_EQ(raw_texts(m.session()), std::vector<std::string>(2, " hello world"));
  ASSERT_EQ(run_voxtral_batch(m, {voxtral_tone(8000), voxtral_tone(4000), voxtral_tone(2000)}), ZELCOR_OK);
  EXPECT_EQ(m.session().batch_cache.n_seq, 3);
  EXPECT_EQ(raw_texts(m.session()), std::vector<std::string>(3, " hello world"));
  EXPECT_EQ(m.session().cache.n_filled, 0) << "the single cache is untouched";
}

TEST(VoxtralBatch, AnAbortStopsTheBatchWithoutResults) {
  VoxtralTestModel m(make_voxtral_fixture(scripted_voxtral_spec()));
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  m.session().abort_callback = [](void*) { return 1; };
  EXPECT_EQ(run_voxtral_batch(m, {voxtral_tone(8000), voxtral_tone(4000)}), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(m.session().batch_results.empty());
  EXPECT_TRUE(m.session().aborted);
}

// Random weights with F32 cache cells: utterances of one and two chunks, prompts of 30 and 55 ids,
// decoded together equal the same utterances run one by one.
TEST(VoxtralBatch, BatchedTokensEqualSerialTokens) {
  VoxtralFixtureSpec spec;
  spec.seed = 3;
  const fixture::VoxtralFixture fx = make_voxtral_fixture(spec);
  const std::vector<std::vector<float>> audio = {voxtral_tone(8000), voxtral_tone(16001, 700),
                                                 voxtral_tone(12000, 300)};
  std::vector<testkit::BatchItem> serial;
  {
    VoxtralTestModel m(fx);
    ASSERT_EQ(m.load_status(), ZELCOR_OK);
    m.session().cache.release();
    m.session().kv_cache_type = 1;
    for (const std::vector<float>& a : audio) {
      const VoxtralRunResult r = run_voxtral(m.handle(), a);
      serial.push_back({r.status, r.raw});
    }
  }
  VoxtralTestModel m(fx);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  m.session().kv_cache_type = 1;
  ASSERT_EQ(run_voxtral_batch(m, audio), ZELCOR_OK);
  ASSERT_NE(m.session().batch_cache.k, nullptr);
  std::vector<testkit::BatchItem> batched;
  for (const BatchItemResult& r : m.session().batch_results) batched.push_back({r.status, r.raw_text});
  EXPECT_EQ(batched, serial);
  for (const testkit::BatchItem& item : serial) EXPECT_FALSE(item.raw_text.empty());
}

}  // namespace
}  // namespace zelcor::voxtral::test
