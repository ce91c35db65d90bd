// The batched run: its serial fallbacks, per-utterance statuses (no samples, too long, all too
// long), an abort, and batched tokens and statuses against the same utterances run one by one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canary_qwen_fixture.h"
#include "canary_qwen_run_support.h"
#include "core/model/arch_ops.h"
#include "core/model/model.h"
#include "core/model/session_results.h"
#include "testkit/loaded_model.h"

namespace zelcor::canary_qwen::test {
namespace {

using fixture::CanaryQwenFixtureSpec;
using fixture::make_canary_qwen_fixture;
using testkit::LoadedModel;
using testkit::LogCapture;

int run_batch_of(LoadedModel& m, const std::vector<std::vector<float>>& audio,
                 const std::vector<const float*>* pointers = nullptr) {
  std::vector<const float*> own;
  std::vector<int> counts;
  for (const std::vector<float>& a : audio) {
    own.push_back(a.empty() ? nullptr : a.data());
    counts.push_back(static_cast<int>(a.size()));
  }
  const std::vector<const float*>& p = pointers != nullptr ? *pointers : own;
  return m.model->ops->run_batch(m.session, p.data(), counts.data(), static_cast<int>(p.size()), nullptr);
}

const std::vector<BatchItemResult>& items_of(LoadedModel& m) { return canary_session(m).batch_results; }

// Two utterances or more with flash attention go through the batched cache; one utterance, or a
// decoder without flash attention, runs utterance by utterance.
TEST(CanaryQwenBatch, RunsSeriallyForOneUtteranceOrWithoutFlash) {
  const testkit::GgufFixture file = make_canary_qwen_fixture(scripted_spec({" hello", "<|endoftext|>"}));
  struct Case {
    const char* name;
    int n;
    bool flash;
    bool batched;
  };
  for (const Case& c : {Case{"one utterance", 1, true, false}, Case{"no flash", 2, false, false},
                        Case{"batched", 2, true, true}}) {
    SCOPED_TRACE(c.name);
    LoadedModel m(file);
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    canary_session(m).decoder_flash = c.flash;
    const std::vector<std::vector<float>> audio(static_cast<size_t>(c.n), tone(4000));
    ASSERT_EQ(run_batch_of(m, audio), ZELCOR_OK);
    EXPECT_EQ(canary_session(m).batch_cache.k != nullptr, c.batched);
    ASSERT_EQ(items_of(m).size(), static_cast<size_t>(c.n));
    for (const BatchItemResult& r : items_of(m)) {
      EXPECT_EQ(r.status, ZELCOR_OK);
      EXPECT_EQ(r.full_text, " hello");
      ASSERT_EQ(r.segments.size(), 1u);
      EXPECT_EQ(r.segments[0].t1_ms, 250);
    }
  }
}

TEST(CanaryQwenBatch, AnUtteranceWithoutSamplesHasStatus1AndTheOthersDecode) {
  LoadedModel m(make_canary_qwen_fixture(scripted_spec({" hello", " world", "<|endoftext|>"})));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> a = tone(4000), b = tone(8000, 600), c = tone(6000, 300);
  const std::vector<const float*> pointers = {a.data(), nullptr, b.data(), c.data()};
  ASSERT_EQ(run_batch_of(m, {a, {}, b, c}, &pointers), ZELCOR_OK);
  const std::vector<BatchItemResult>& items = items_of(m);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[1].status, ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(items[1].has_result);
  EXPECT_TRUE(items[1].segments.empty());
  for (size_t i : {0u, 2u, 3u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].status, ZELCOR_OK);
    EXPECT_EQ(items[i].full_text, " hello world");
    EXPECT_TRUE(items[i].has_result);
    // The batch's times are shared equally by the three decoded utterances.
    EXPECT_EQ(items[i].mel_us, items[0].mel_us);
    EXPECT_EQ(items[i].decode_us, items[0].decode_us);
  }
  EXPECT_EQ(items[2].segments[0].t1_ms, 500);
  EXPECT_FALSE(canary_session(m).capped);
}

TEST(CanaryQwenBatch, AnUtteranceTooLongForTheContextHasStatus17) {
  LoadedModel m(make_canary_qwen_fixture(scripted_spec({" hello", "<|endoftext|>"})));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  canary_session(m).n_ctx = 300;
  LogCapture log;
  // 60000 samples: 47 audio tokens and a prompt of 60.
  ASSERT_EQ(run_batch_of(m, {tone(4000), tone(60000), tone(8000)}), ZELCOR_OK);
  EXPECT_TRUE(log.contains("canary_qwen run_batch: utterance 1 input too long — 47 audio + 13 prompt tokens leave no "
                           "room for output within the 300-token context (need 316)."))
      << testing::PrintToString(log.lines());
  const std::vector<BatchItemResult>& items = items_of(m);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].status, ZELCOR_ERR_INPUT_TOO_LONG);
  EXPECT_FALSE(items[1].has_result);
  EXPECT_EQ(items[0].full_text, " hello");
  EXPECT_EQ(items[2].full_text, " hello");
}

TEST(CanaryQwenBatch, WhenEveryUtteranceIsTooLongNoCacheIsMade) {
  LoadedModel m(make_canary_qwen_fixture(scripted_spec({" hello", "<|endoftext|>"})));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  canary_session(m).n_ctx = 281;  // one second needs 26 + 256
  ASSERT_EQ(run_batch_of(m, {tone(16000), tone(16000, 700)}), ZELCOR_OK);
  ASSERT_EQ(items_of(m).size(), 2u);
  for (const BatchItemResult& r : items_of(m)) EXPECT_EQ(r.status, ZELCOR_ERR_INPUT_TOO_LONG);
  EXPECT_EQ(canary_session(m).batch_cache.k, nullptr);
}

TEST(CanaryQwenBatch, AnAbortStopsTheBatchWithoutResults) {
  LoadedModel m(make_canary_qwen_fixture(scripted_spec({" hello", "<|endoftext|>"})));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  canary_session(m).abort_callback = [](void*) { return 1; };
  EXPECT_EQ(run_batch_of(m, {tone(4000), tone(4000)}), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(canary_session(m).aborted);
  EXPECT_TRUE(items_of(m).empty());
}

struct SerialResult {
  int status;
  std::string text;
};

// Each utterance run on its own, on F32 caches.
std::vector<SerialResult> serial_results(const testkit::GgufFixture& file,
                                         const std::vector<std::vector<float>>& audio) {
  LoadedModel m(file);
  EXPECT_EQ(m.load_status, ZELCOR_OK);
  use_f32_cache(m);
  std::vector<SerialResult> serial;
  for (const std::vector<float>& a : audio) {
    const int status = zelcor_run(m.session, a.data(), static_cast<int>(a.size()), nullptr);
    serial.push_back({status, zelcor_full_text(m.session)});
  }
  return serial;
}

// The batched results of the utterances on F32 caches, each against its own run.
void expect_batch_equals_serial(const testkit::GgufFixture& file, const std::vector<std::vector<float>>& audio,
                                const std::vector<SerialResult>& serial, bool capped) {
  LoadedModel m(file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  use_f32_cache(m);
  ASSERT_EQ(run_batch_of(m, audio), ZELCOR_OK);
  ASSERT_NE(canary_session(m).batch_cache.k, nullptr);
  const std::vector<BatchItemResult>& items = items_of(m);
  ASSERT_EQ(items.size(), audio.size());
  for (size_t i = 0; i < audio.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].status, serial[i].status);
    EXPECT_EQ(items[i].full_text, serial[i].text);
    EXPECT_FALSE(items[i].full_text.empty());
    EXPECT_TRUE(items[i].has_result);
  }
  EXPECT_EQ(canary_session(m).capped, capped);
}

// Random weights: every utterance's batched answer and status are those of its own run (here one
// that reaches the budget and two that repeat, which cap the batch).
TEST(CanaryQwenBatch, BatchedTokensEqualSerialTokens) {
  CanaryQwenFixtureSpec spec;
  spec.seed = 6;
  const testkit::GgufFixture file = make_canary_qwen_fixture(spec);
  const std::vector<std::vector<float>> audio = {tone(12000), tone(8000, 700), tone(16000, 300)};
  const std::vector<SerialResult> serial = serial_results(file, audio);
  EXPECT_EQ(serial[0].status, ZELCOR_ERR_OUTPUT_TRUNCATED);
  EXPECT_EQ(serial[1].status, ZELCOR_ERR_REPETITION);
  expect_batch_equals_serial(file, audio, serial, true);
}

// Random weights whose answer ends for two of the lengths and repeats for the third: only the
// repeating utterance has status 19, the others end at end-of-text with their own answers, and the
// batch caps the session.
TEST(CanaryQwenBatch, OnlyTheRepeatingUtteranceOfAMixedBatchHasStatus19) {
  CanaryQwenFixtureSpec spec;
  spec.seed = 19;
  const testkit::GgufFixture file = make_canary_qwen_fixture(spec);
  const std::vector<std::vector<float>> audio = {tone(2400), tone(4800), tone(5600)};
  const std::vector<SerialResult> serial = serial_results(file, audio);
  ASSERT_EQ(serial[0].status, ZELCOR_OK);
  ASSERT_EQ(serial[1].status, ZELCOR_ERR_REPETITION);
  ASSERT_EQ(serial[2].status, ZELCOR_OK);
  EXPECT_NE(serial[0].text, serial[2].text) << "the answers depend on the audio";
  expect_batch_equals_serial(file, audio, serial, true);

  // The two that end, batched without the repeating one, leave the session uncapped.
  const std::vector<std::vector<float>> ending = {audio[0], audio[2]};
  expect_batch_equals_serial(file, ending, {serial[0], serial[2]}, false);
}

}  // namespace
}  // namespace zelcor::canary_qwen::test
