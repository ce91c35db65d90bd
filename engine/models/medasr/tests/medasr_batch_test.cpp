// Batched runs: one encoder graph over the zero-padded batch gives every utterance the result of its
// own single run; an utterance without features switches the batch to single runs; a failed graph
// fails the batch without results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/run/run_request.h"
#include "medasr_fixture.h"
#include "medasr_test_support.h"
#include "models/medasr/medasr_hparams.h"

namespace zelcor::medasr::test {
namespace {

using fixture::MedAsrFixtureSpec;

struct Batch {
  std::vector<std::vector<float>> audio;
  std::vector<const float*> samples;
  std::vector<int> counts;
};

Batch batch_of_frames(const MedAsrFixtureSpec& spec, const std::vector<int>& mel_frames) {
  Batch b;
  for (size_t i = 0; i < mel_frames.size(); ++i)
    b.audio.push_back(noise(samples_for_frames(spec, mel_frames[i]), 20 + i));
  for (const auto& a : b.audio) {
    b.samples.push_back(a.data());
    b.counts.push_back(static_cast<int>(a.size()));
  }
  return b;
}

struct BatchOutcome {
  int status = -1;
  std::vector<BatchItemResult> items;
  bool attn_mask = false;
  bool conv_mask = false;
  std::vector<float> logits;
};

BatchOutcome run_batch_of(const LoadedMedAsr& m, const Batch& b) {
  MedAsrSession& session = m.session();
  session.batch_results.clear();
  BatchOutcome out;
  out.status = medasr_ops().run_batch(&session, b.samples.data(), b.counts.data(),
                                      static_cast<int>(b.samples.size()), nullptr);
  out.items = session.batch_results;
  if (session.scratch_ctx != nullptr) {
    out.attn_mask = ggml_get_tensor(session.scratch_ctx, "enc.attn_pad_mask") != nullptr;
    out.conv_mask = ggml_get_tensor(session.scratch_ctx, "enc.conv_pad_mask") != nullptr;
  }
  out.logits = session.logits;
  release_after_run(session);
  return out;
}

struct PaddingCase {
  const char* name;
  std::vector<int> mel_frames;
  bool masks;
};

void PrintTo(const PaddingCase& c, std::ostream* os) { *os << c.name; }

class MedAsrPaddedBatch : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(MedAsrPaddedBatch, EveryUtteranceGetsTheResultOfItsOwnSingleRun) {
  const PaddingCase& c = GetParam();
  MedAsrFixtureSpec spec;
  spec.scale = 0.6f;
  LoadedMedAsr m(spec, 2);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  const Batch b = batch_of_frames(spec, c.mel_frames);
  const BatchOutcome batch = run_batch_of(m, b);
  ASSERT_EQ(batch.status, ZELCOR_OK);
  ASSERT_EQ(batch.items.size(), b.audio.size());
  EXPECT_EQ(batch.attn_mask, c.masks);
  EXPECT_EQ(batch.conv_mask, c.masks);

  const size_t vocab = spec.vocab_size;
  const int padded =
      medasr_encoder_frames(m.model().hp, *std::max_element(c.mel_frames.begin(), c.mel_frames.end()));
  size_t emitted = 0;
  for (size_t i = 0; i < b.audio.size(); ++i) {
    const std::string what = std::string(c.name) + " utterance " + std::to_string(i);
    ASSERT_EQ(zelcor_run(m.loaded->session, b.audio[i].data(), b.counts[i], nullptr), ZELCOR_OK) << what;
    const MedAsrSession& single = m.session();
    const BatchItemResult& item = batch.items[i];
    EXPECT_EQ(item.status, ZELCOR_OK) << what;
    EXPECT_TRUE(item.has_result) << what;
    EXPECT_EQ(item.timestamp_kind, ZELCOR_TIMESTAMPS_TOKEN) << what;
    EXPECT_EQ(item.full_text, single.full_text) << what;
    EXPECT_EQ(item.raw_text, single.raw_text) << what;
    ASSERT_EQ(item.tokens.size(), single.tokens.size()) << what;
    for (size_t k = 0; k < item.tokens.size(); ++k) {
      EXPECT_EQ(item.tokens[k].id, single.tokens[k].id) << what;
      EXPECT_EQ(item.tokens[k].t0_ms, single.tokens[k].t0_ms) << what;
    }
    emitted += item.tokens.size();
    // The utterance's own rows of the padded logits equal its single run's.
    const size_t rows = static_cast<size_t>(medasr_encoder_frames(m.model().hp, c.mel_frames[i]));
    ASSERT_EQ(single.logits.size(), rows * vocab) << what;
    const float* block = batch.logits.data() + i * static_cast<size_t>(padded) * vocab;
    double worst = 0.0;
    for (size_t k = 0; k < single.logits.size(); ++k)
      worst = std::max(worst, std::abs(double(block[k]) - single.logits[k]) /
                                  std::max(1.0, std::abs(double(single.logits[k]))));
    EXPECT_LT(worst, 1e-4) << what;
  }
  EXPECT_GT(emitted, 0u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, MedAsrPaddedBatch,
                         ::testing::Values(PaddingCase{"long_then_short", {100, 60}, true},
                                           PaddingCase{"short_long_middle", {40, 100, 73}, true},
                                           PaddingCase{"equal_lengths", {80, 80}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MedAsrBatch, AnUtteranceWithoutFeaturesRunsEveryOneAlone) {
  const MedAsrFixtureSpec spec;
  LoadedMedAsr m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  Batch b = batch_of_frames(spec, {60, 60, 6, 40});
  b.counts[1] = 0;  // an empty utterance
  const BatchOutcome batch = run_batch_of(m, b);
  ASSERT_EQ(batch.status, ZELCOR_OK);
  ASSERT_EQ(batch.items.size(), 4u);
  EXPECT_EQ(batch.items[1].status, ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(batch.items[1].has_result);
  EXPECT_EQ(batch.items[2].status, ZELCOR_ERR_GGUF_LOAD);  // no encoder frame
  EXPECT_FALSE(batch.items[2].has_result);
  for (const size_t i : {size_t{0}, size_t{3}}) {
    EXPECT_EQ(batch.items[i].status, ZELCOR_OK) << i;
    ASSERT_EQ(zelcor_run(m.loaded->session, b.audio[i].data(), b.counts[i], nullptr), ZELCOR_OK);
    EXPECT_EQ(batch.items[i].raw_text, m.session().raw_text) << i;
    EXPECT_EQ(batch.items[i].tokens.size(), m.session().tokens.size()) << i;
  }
}

TEST(MedAsrBatch, OnlyUtterancesBeyondTheRotaryRangeAreWarnedAbout) {
  MedAsrFixtureSpec spec;
  spec.max_pos_emb = 16;
  LoadedMedAsr m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  LogCapture log;
  ASSERT_EQ(run_batch_of(m, batch_of_frames(spec, {100, 60})).status, ZELCOR_OK);
  EXPECT_TRUE(
      log.contains("medasr run: utterance 0: audio is 1.0 s (24 encoder frames), beyond the 16-frame RoPE "
                   "range"));
  EXPECT_FALSE(log.contains("utterance 1:"));
}

int abort_on_second_poll(void* user_data) {
  int& polls = *static_cast<int*>(user_data);
  return ++polls >= 2 ? 1 : 0;
}

TEST(MedAsrBatch, AnAbortBeforeTheSecondDecodeKeepsOneResult) {
  const MedAsrFixtureSpec spec;
  LoadedMedAsr m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  int polls = 0;
  m.session().abort_callback = &abort_on_second_poll;
  m.session().abort_user_data = &polls;
  const BatchOutcome batch = run_batch_of(m, batch_of_frames(spec, {60, 40}));
  EXPECT_EQ(batch.status, ZELCOR_ERR_ABORTED);
  EXPECT_EQ(batch.items.size(), 1u);
}

bool always_abort(void*) { return true; }

// Makes the model's backends abort every graph they compute while alive.
class AbortingBackends {
 public:
  explicit AbortingBackends(const zelcor_model& model) : backends_(model.backends) { found_ = install(true); }
  ~AbortingBackends() { install(false); }
  AbortingBackends(const AbortingBackends&) = delete;
  AbortingBackends& operator=(const AbortingBackends&) = delete;
  bool installed() const { return found_; }

 private:
  bool install(bool on) {
    bool any = false;
    for (ggml_backend_t backend : backends_) {
      ggml_backend_dev_t device = ggml_backend_get_device(backend);
      ggml_backend_reg_t reg = device != nullptr ? ggml_backend_dev_backend_reg(device) : nullptr;
      if (reg == nullptr) continue;
      auto set = reinterpret_cast<ggml_backend_set_abort_callback_t>(
          ggml_backend_reg_get_proc_address(reg, "ggml_backend_set_abort_callback"));
      if (set == nullptr) continue;
      set(backend, on ? &always_abort : nullptr, nullptr);
      any = true;
    }
    return any;
  }

  std::vector<ggml_backend_t> backends_;
  bool found_ = false;
};

TEST(MedAsrBatch, AFailedGraphFailsTheBatchWithoutResults) {
  const MedAsrFixtureSpec spec;
  LoadedMedAsr m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  const AbortingBackends aborting(m.model());
  ASSERT_TRUE(aborting.installed());
  LogCapture log;
  const BatchOutcome batch = run_batch_of(m, batch_of_frames(spec, {100, 60}));
  EXPECT_EQ(batch.status, ZELCOR_ERR_BACKEND);
  EXPECT_TRUE(batch.items.empty());
  EXPECT_TRUE(log.contains("medasr run_batch: graph_compute failed"));

  const std::vector<float> audio = noise(samples_for_frames(spec, 60), 3);
  EXPECT_EQ(medasr_ops().run(m.loaded->session, audio.data(), static_cast<int>(audio.size()), nullptr),
            ZELCOR_ERR_BACKEND);
  EXPECT_TRUE(log.contains("medasr: graph_compute failed"));
  release_after_run(m.session());
}

}  // namespace
}  // namespace zelcor::medasr::test
