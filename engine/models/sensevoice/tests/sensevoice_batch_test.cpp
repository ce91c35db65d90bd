// Batched runs: one encoder graph over the zero-padded batch gives every utterance the result of its
// own single run; a failing front end switches the batch to single runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <ggml.h>

#include "core/run/run_request.h"
#include "models/sensevoice/sensevoice_arch.h"
#include "models/sensevoice/sensevoice_model.h"
#include "sensevoice_fixture.h"
#include "sensevoice_test_support.h"

namespace zelcor::sensevoice::test {
namespace {

struct BatchOutcome {
  int status = -1;
  std::vector<BatchItemResult> items;
  bool had_masks = false;
  int64_t graph_batch = 0;  // batch size of the last graph built
  std::vector<float> log_probs;
};

BatchOutcome run_batch(zelcor_session* session, const std::vector<const float*>& samples,
                       const std::vector<int>& counts, const zelcor_run_params* params = nullptr) {
  session->batch_results.clear();
  BatchOutcome out;
  out.status = sensevoice_ops().run_batch(session, samples.data(), counts.data(),
                                          static_cast<int>(samples.size()), params);
  out.items = session->batch_results;
  if (session->scratch_ctx != nullptr) {
    out.had_masks = ggml_get_tensor(session->scratch_ctx, "batch.attn_pad_mask") != nullptr;
    if (ggml_tensor* in = ggml_get_tensor(session->scratch_ctx, "frontend.in")) out.graph_batch = in->ne[2];
  }
  out.log_probs = static_cast<SenseVoiceSession*>(session)->log_probs;
  release_after_run(*session);
  return out;
}

struct Batch {
  std::vector<std::vector<float>> audio;
  std::vector<const float*> samples;
  std::vector<int> counts;
};

Batch noise_batch(const std::vector<int>& lengths) {
  Batch b;
  for (size_t i = 0; i < lengths.size(); ++i)
    b.audio.push_back(noise_audio(static_cast<size_t>(lengths[i]), 40 + i));
  for (const auto& a : b.audio) {
    b.samples.push_back(a.data());
    b.counts.push_back(static_cast<int>(a.size()));
  }
  return b;
}

// Rows of the utterance after the four query rows: frames (n - 400) / 160 + 1 stacked every 2.
int32_t rows_of(int n) { return ((n - 400) / 160 + 1 + 1) / 2 + 4; }

struct PaddingCase {
  const char* name;
  std::vector<int> lengths;
  bool masks;
};

void PrintTo(const PaddingCase& c, std::ostream* os) { *os << c.name; }

class SenseVoicePaddedBatch : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(SenseVoicePaddedBatch, EveryUtteranceGetsTheResultOfItsOwnSingleRun) {
  const PaddingCase& c = GetParam();
  LoadedModel m(fixture::make_sensevoice_fixture({}), 2);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const Batch b = noise_batch(c.lengths);
  const zelcor_run_params params = run_params("yue", 1);
  const BatchOutcome batch = run_batch(m.session, b.samples, b.counts, &params);
  ASSERT_EQ(batch.status, ZELCOR_OK);
  ASSERT_EQ(batch.items.size(), b.audio.size());
  EXPECT_EQ(batch.graph_batch, static_cast<int64_t>(b.audio.size()));
  EXPECT_EQ(batch.had_masks, c.masks);

  const size_t vocab = fixture::fixture_pieces().size();
  int32_t padded = 0;
  for (int n : b.counts) padded = std::max(padded, rows_of(n));
  for (size_t i = 0; i < b.audio.size(); ++i) {
    const std::string what = std::string(c.name) + " utterance " + std::to_string(i);
    ASSERT_EQ(zelcor_run(m.session, b.audio[i].data(), b.counts[i], &params), ZELCOR_OK);
    const auto& single = *static_cast<SenseVoiceSession*>(m.session);
    const BatchItemResult& item = batch.items[i];
    EXPECT_EQ(item.status, ZELCOR_OK) << what;
    EXPECT_EQ(item.has_result, single.has_result) << what;
    EXPECT_EQ(item.full_text, single.full_text) << what;
    EXPECT_EQ(item.raw_text, single.raw_text) << what;
    ASSERT_EQ(item.tokens.size(), single.tokens.size()) << what;
    for (size_t k = 0; k < item.tokens.size(); ++k) EXPECT_EQ(item.tokens[k].id, single.tokens[k].id) << what;
    ASSERT_EQ(item.segments.size(), single.segments.size()) << what;
    if (!item.segments.empty()) {
      EXPECT_EQ(item.segments[0].t1_ms, single.segments[0].t1_ms) << what;
    }
    // The utterance's own rows of the padded output equal its single run's log-probabilities.
    ASSERT_EQ(single.log_probs.size(), static_cast<size_t>(rows_of(b.counts[i])) * vocab) << what;
    const float* block = batch.log_probs.data() + i * static_cast<size_t>(padded) * vocab;
    double worst = 0.0;
    for (size_t k = 0; k < single.log_probs.size(); ++k)
      worst = std::max(worst, std::abs(double(block[k]) - single.log_probs[k]));
    EXPECT_LT(worst, 1e-3) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, SenseVoicePaddedBatch,
                         ::testing::Values(PaddingCase{"short_then_long", {4000, 9600}, true},
                                           PaddingCase{"long_short_middle", {9600, 2400, 6000}, true},
                                           PaddingCase{"equal_lengths", {6000, 6000}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SenseVoiceBatch, AMissingUtteranceRunsEveryOneAlone) {
  LoadedModel m(fixture::make_sensevoice_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  Batch b = noise_batch({4000, 4000, 300});
  b.samples[1] = nullptr;  // no samples
  const BatchOutcome batch = run_batch(m.session, b.samples, b.counts);
  ASSERT_EQ(batch.status, ZELCOR_OK);
  ASSERT_EQ(batch.items.size(), 3u);
  EXPECT_EQ(batch.items[1].status, ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(batch.items[1].has_result);
  EXPECT_EQ(batch.items[2].status, ZELCOR_ERR_INVALID_ARGUMENT);  // shorter than one window
  EXPECT_EQ(batch.items[0].status, ZELCOR_OK);
  ASSERT_EQ(zelcor_run(m.session, b.audio[0].data(), b.counts[0], nullptr), ZELCOR_OK);
  EXPECT_EQ(batch.items[0].full_text, m.session->full_text);
  EXPECT_EQ(batch.items[0].tokens.size(), m.session->tokens.size());
}

int abort_on_second_poll(void* user_data) {
  int& polls = *static_cast<int*>(user_data);
  return ++polls >= 2 ? 1 : 0;
}

TEST(SenseVoiceBatch, AnAbortBeforeTheSecondDecodeKeepsOneResult) {
  LoadedModel m(fixture::make_sensevoice_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const Batch b = noise_batch({4000, 6000});
  int polls = 0;
  m.session->abort_callback = &abort_on_second_poll;
  m.session->abort_user_data = &polls;
  const BatchOutcome batch = run_batch(m.session, b.samples, b.counts);
  EXPECT_EQ(batch.status, ZELCOR_ERR_ABORTED);
  EXPECT_EQ(batch.items.size(), 1u);
}

TEST(SenseVoiceBatch, EachResultCarriesAnEqualShareOfTheBatchTimes) {
  LoadedModel m(fixture::make_sensevoice_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const Batch b = noise_batch({4000, 6000, 9600});
  const BatchOutcome batch = run_batch(m.session, b.samples, b.counts);
  ASSERT_EQ(batch.status, ZELCOR_OK);
  ASSERT_EQ(batch.items.size(), 3u);
  for (const BatchItemResult& item : batch.items) {
    EXPECT_EQ(item.mel_us, batch.items[0].mel_us);
    EXPECT_EQ(item.encode_us, batch.items[0].encode_us);
  }
  EXPECT_GT(batch.items[0].encode_us, 0);
}

TEST(SenseVoiceBatch, LongUtterancesAreWarnedAboutByIndex) {
  fixture::SenseVoiceFixtureSpec spec;
  spec.lfr_n = 6;
  LoadedModel m(fixture::make_sensevoice_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const Batch b = noise_batch({4000, 31 * 16000});
  LogCapture log;
  ASSERT_EQ(run_batch(m.session, b.samples, b.counts).status, ZELCOR_OK);
  EXPECT_TRUE(log.contains("sensevoice run: utterance 1: audio is 31.0 s, beyond the ~30 s window"));
  EXPECT_FALSE(log.contains("utterance 0:"));
}

}  // namespace
}  // namespace zelcor::sensevoice::test
