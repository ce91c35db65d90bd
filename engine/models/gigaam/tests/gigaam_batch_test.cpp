// Batched runs: one encoder graph over the zero-padded batch gives every utterance the result of its
// own single run; a failing front end switches the batch to single runs.
#include <gtest/gtest.h>

#include <cmath>

#include <ostream>
#include <string>
#include <vector>

#include <ggml.h>

#include "core/run/run_request.h"
#include "gigaam_fixture.h"
#include "gigaam_test_support.h"
#include "models/gigaam/gigaam_arch.h"
#include "models/gigaam/gigaam_encoder.h"
#include "models/gigaam/gigaam_model.h"
#include "zelcor.h"

namespace zelcor::gigaam::test {
namespace {

using fixture::GigaamFixtureSpec;

struct BatchOutcome {
  int status = -1;
  std::vector<BatchItemResult> items;
  bool had_masks = false;
  int64_t graph_batch = 0;  // batch size of the last graph built
  std::vector<float> encoded;
};

BatchOutcome run_batch(zelcor_session* session, const std::vector<const float*>& samples,
                       const std::vector<int>& counts) {
  session->batch_results.clear();
  BatchOutcome out;
  out.status = gigaam_ops().run_batch(session, samples.data(), counts.data(),
                                      static_cast<int>(samples.size()), nullptr);
  out.items = session->batch_results;
  if (session->scratch_ctx != nullptr) {
    out.had_masks = ggml_get_tensor(session->scratch_ctx, "enc.attn_pad_mask") != nullptr;
    if (ggml_tensor* mel = ggml_get_tensor(session->scratch_ctx, "mel.in")) out.graph_batch = mel->ne[2];
  }
  out.encoded = static_cast<GigaamSession*>(session)->encoded;
  release_after_run(*session);
  return out;
}

struct SingleOutcome {
  std::vector<TokenResult> tokens;
  std::string text;
  std::vector<float> encoded;
};

SingleOutcome run_single(zelcor_session* session, const std::vector<float>& audio) {
  EXPECT_EQ(zelcor_run(session, audio.data(), static_cast<int>(audio.size()), nullptr), ZELCOR_OK);
  return {session->tokens, session->full_text, static_cast<GigaamSession*>(session)->encoded};
}

void expect_same_tokens(const std::vector<TokenResult>& actual, const std::vector<TokenResult>& expected,
                        const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].id, expected[i].id) << what << " token " << i;
    EXPECT_EQ(actual[i].t0_ms, expected[i].t0_ms) << what << " token " << i;
  }
}

struct PaddingCase {
  const char* name;
  const char* head;
  std::vector<double> seconds;
  ggml_type matrix_type = GGML_TYPE_F32;
  uint32_t d_model = 16;
  uint32_t d_ff = 32;
  // Bound on how far the encoder outputs differ: their largest difference for float products. Products
  // that quantise their activations: the last bits by which a masked graph differs can move an
  // activation by a quantisation step, and the layers after it carry that on, so no bound on single
  // values holds; there it bounds the relative RMS difference of the whole output (a masking fault
  // gives an error of the outputs' own size; 4-bit weights themselves move them by about 0.1).
  double tolerance = 1e-4;
  bool quantised = false;
};

void PrintTo(const PaddingCase& c, std::ostream* os) { *os << c.name; }

class PaddedBatch : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(PaddedBatch, EveryUtteranceGetsTheResultOfItsOwnSingleRun) {
  const PaddingCase& c = GetParam();
  GigaamFixtureSpec spec;
  spec.head_kind = c.head;
  spec.matrix_type = c.matrix_type;
  spec.d_model = spec.head_feat_in = c.d_model;
  spec.d_ff = c.d_ff;
  LoadedModel m(fixture::make_gigaam_fixture(spec), 2);
  ASSERT_EQ(m.load_status, ZELCOR_OK);

  std::vector<std::vector<float>> audio;
  std::vector<const float*> samples;
  std::vector<int> counts;
  for (size_t i = 0; i < c.seconds.size(); ++i) {
    audio.push_back(noise_audio(static_cast<size_t>(c.seconds[i] * 16000), 40 + i));
  }
  for (const auto& a : audio) {
    samples.push_back(a.data());
    counts.push_back(static_cast<int>(a.size()));
  }
  const BatchOutcome batch = run_batch(m.session, samples, counts);
  ASSERT_EQ(batch.status, ZELCOR_OK);
  ASSERT_EQ(batch.items.size(), audio.size());
  EXPECT_EQ(batch.graph_batch, static_cast<int64_t>(audio.size()));

  int32_t t_max = 0;
  for (int n : counts) t_max = std::max(t_max, gigaam_encoder_frames((n - 400) / 160 + 1));
  for (size_t i = 0; i < audio.size(); ++i) {
    const std::string what = std::string(c.name) + " utterance " + std::to_string(i);
    const SingleOutcome single = run_single(m.session, audio[i]);
    const BatchItemResult& item = batch.items[i];
    EXPECT_EQ(item.status, ZELCOR_OK) << what;
    EXPECT_TRUE(item.has_result) << what;
    EXPECT_EQ(item.full_text, single.text) << what;
    expect_same_tokens(item.tokens, single.tokens, what);
    // The utterance's own rows of the padded output equal its single run's encoder output.
    const size_t rows = single.encoded.size();
    const float* block = batch.encoded.data() + i * static_cast<size_t>(t_max) * spec.d_model;
    double worst = 0.0, diff_sq = 0.0, ref_sq = 0.0;
    for (size_t k = 0; k < rows; ++k) {
      const double d = double(block[k]) - single.encoded[k];
      worst = std::max(worst, std::abs(d));
      diff_sq += d * d;
      ref_sq += double(single.encoded[k]) * single.encoded[k];
    }
    ASSERT_GT(ref_sq, 0.0) << what;
    const double relative_rms = std::sqrt(diff_sq / ref_sq);
    if (c.quantised) {
      EXPECT_LT(relative_rms, c.tolerance) << what;
    } else {
      EXPECT_LT(worst, c.tolerance) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, PaddedBatch,
                         ::testing::Values(PaddingCase{"ctc_short_then_long", "ctc", {5.0, 10.0}},
                                           PaddingCase{"ctc_long_then_short", "ctc", {10.0, 5.0}},
                                           PaddingCase{"rnnt_three_lengths", "rnnt", {2.0, 3.37, 1.03}},
                                           PaddingCase{"ctc_equal_lengths", "ctc", {2.0, 2.0}},
                                           // Quantised weights held interleaved, over a batch.
                                           PaddingCase{"ctc_q4_k_two_lengths", "ctc", {1.0, 1.7}, GGML_TYPE_Q4_K, 256, 256,
                                                       0.02, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class BatchRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = std::make_unique<LoadedModel>(fixture::make_gigaam_fixture({}), 2);
    ASSERT_EQ(model_->load_status, ZELCOR_OK);
    for (int i = 0; i < 3; ++i) audio_.push_back(noise_audio(16000 + 1600 * i, 60 + i));
  }
  zelcor_session* session() { return model_->session; }

  std::unique_ptr<LoadedModel> model_;
  std::vector<std::vector<float>> audio_;
};

TEST_F(BatchRuns, MasksOnlyWhenLengthsDiffer) {
  const BatchOutcome equal = run_batch(session(), {audio_[0].data(), audio_[0].data()}, {16000, 16000});
  ASSERT_EQ(equal.status, ZELCOR_OK);
  EXPECT_FALSE(equal.had_masks);
  const BatchOutcome differing = run_batch(session(), {audio_[0].data(), audio_[1].data()}, {16000, 17600});
  ASSERT_EQ(differing.status, ZELCOR_OK);
  EXPECT_TRUE(differing.had_masks);
}

TEST_F(BatchRuns, AMissingUtteranceRunsEveryOtherOneAlone) {
  const BatchOutcome batch =
      run_batch(session(), {audio_[0].data(), nullptr, audio_[2].data()}, {16000, 16000, 19200});
  ASSERT_EQ(batch.status, ZELCOR_OK);
  ASSERT_EQ(batch.items.size(), 3u);
  EXPECT_EQ(batch.graph_batch, 1);  // the last graph was a single run's
  EXPECT_EQ(batch.items[1].status, ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(batch.items[1].has_result);
  EXPECT_TRUE(batch.items[1].tokens.empty());
  for (size_t i : {size_t{0}, size_t{2}}) {
    const SingleOutcome single = run_single(session(), audio_[i]);
    EXPECT_EQ(batch.items[i].status, ZELCOR_OK);
    EXPECT_EQ(batch.items[i].full_text, single.text);
    expect_same_tokens(batch.items[i].tokens, single.tokens, "utterance " + std::to_string(i));
  }
}

TEST_F(BatchRuns, AudioShorterThanOneWindowFailsOnlyItsOwnItem) {
  const BatchOutcome batch = run_batch(session(), {audio_[0].data(), audio_[1].data()}, {16000, 300});
  ASSERT_EQ(batch.status, ZELCOR_OK);
  ASSERT_EQ(batch.items.size(), 2u);
  EXPECT_EQ(batch.items[0].status, ZELCOR_OK);
  EXPECT_EQ(batch.items[1].status, ZELCOR_ERR_INVALID_ARGUMENT);
}

int abort_on_second_poll(void* user_data) {
  int& polls = *static_cast<int*>(user_data);
  return ++polls >= 2 ? 1 : 0;
}

TEST_F(BatchRuns, AnAbortBeforeTheSecondDecodeKeepsOneResult) {
  int polls = 0;
  session()->abort_callback = &abort_on_second_poll;
  session()->abort_user_data = &polls;
  const BatchOutcome batch =
      run_batch(session(), {audio_[0].data(), audio_[1].data(), audio_[2].data()}, {16000, 17600, 19200});
  session()->abort_callback = nullptr;
  EXPECT_EQ(batch.status, ZELCOR_ERR_ABORTED);
  EXPECT_EQ(batch.items.size(), 1u);
  EXPECT_TRUE(session()->aborted);
}

TEST_F(BatchRuns, EveryResultCarriesAnEqualShareOfTheBatchTimes) {
  const BatchOutcome batch =
      run_batch(session(), {audio_[0].data(), audio_[1].data(), audio_[2].data()}, {16000, 17600, 19200});
  ASSERT_EQ(batch.status, ZELCOR_OK);
  ASSERT_EQ(batch.items.size(), 3u);
  for (const BatchItemResult& item : batch.items) {
    EXPECT_EQ(item.mel_us, batch.items[0].mel_us);
    EXPECT_EQ(item.encode_us, batch.items[0].encode_us);
  }
}

TEST_F(BatchRuns, RefusesMissingArrays) {
  const float* one[] = {audio_[0].data()};
  const int count[] = {16000};
  const zelcor::arch_ops& ops = gigaam_ops();
  EXPECT_EQ(ops.run_batch(session(), nullptr, count, 1, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ops.run_batch(session(), one, nullptr, 1, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ops.run_batch(session(), one, count, 0, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ops.run_batch(nullptr, one, count, 1, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
}

TEST(LongAudio, WarnsBeyondTheTrainedWindowAndStillTranscribes) {
  LoadedModel m(fixture::make_scripted_ctc_fixture(), 4);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  std::vector<float> audio = sine_bursts(1, 25.6, 0.2);
  ASSERT_EQ(audio.size(), 416000u);  // 26 s
  const std::string warning =
      "gigaam run: audio is 26.0 s, beyond the ~25 s window this model was trained on; transcription may be "
      "degraded. Split long audio into <=25 s segments. See zelcor_capabilities.max_audio_ms.";
  {
    LogCapture log;
    ASSERT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), nullptr), ZELCOR_OK);
    EXPECT_STREQ(zelcor_full_text(m.session), "hi");
    EXPECT_TRUE(log.contains(warning));
  }
  LogCapture log;
  const std::vector<float> short_audio = sine_bursts(2, 0.4, 0.3);
  const BatchOutcome batch =
      run_batch(m.session, {audio.data(), short_audio.data()},
                {static_cast<int>(audio.size()), static_cast<int>(short_audio.size())});
  ASSERT_EQ(batch.status, ZELCOR_OK);
  ASSERT_EQ(batch.items.size(), 2u);
  EXPECT_EQ(batch.items[0].full_text, "hi");
  EXPECT_EQ(batch.items[1].full_text, "hi hi");
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains(warning));
}

}  // namespace
}  // namespace zelcor::gigaam::test
