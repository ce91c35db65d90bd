// Single runs through the C interface and batched runs against them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <ggml.h>

#include "core/run/run_request.h"
#include "granite5_ctc_fixture.h"
#include "loaded_granite5_ctc.h"
#include "testkit/gguf_fixture.h"

namespace zelcor::granite5_ctc::test {
namespace {

using fixture::Granite5CtcFixtureSpec;

struct Outcome {
  int status = -1;
  std::vector<TokenResult> tokens;
  std::vector<SegmentResult> segments;
  std::string text;
};

Outcome single_run(zelcor_session* session, const std::vector<float>& audio) {
  Outcome o;
  o.status = zelcor_run(session, audio.data(), static_cast<int>(audio.size()), nullptr);
  o.tokens = session->tokens;
  o.segments = session->segments;
  o.text = session->full_text;
  return o;
}

struct BatchOutcome {
  int status = -1;
  std::vector<BatchItemResult> items;
  bool frame_masks = false;
  int64_t graph_batch = 0;
};

BatchOutcome batch_run(zelcor_session* session, const std::vector<std::vector<float>>& audio) {
  std::vector<const float*> samples;
  std::vector<int> counts;
  for (const auto& a : audio) {
    samples.push_back(a.empty() ? nullptr : a.data());
    counts.push_back(static_cast<int>(a.size()));
  }
  session->batch_results.clear();
  BatchOutcome out;
  out.status = granite5_ctc_ops().run_batch(session, samples.data(), counts.data(),
                                            static_cast<int>(audio.size()), nullptr);
  out.items = session->batch_results;
  if (session->scratch_ctx != nullptr) {
    out.frame_masks = ggml_get_tensor(session->scratch_ctx, "enc.frame_mask.0") != nullptr;
    if (ggml_tensor* in = ggml_get_tensor(session->scratch_ctx, "mel.in")) out.graph_batch = in->ne[2];
  }
  release_after_run(*session);
  return out;
}

void expect_same_result(const BatchItemResult& item, const Outcome& single, size_t index) {
  SCOPED_TRACE("utterance " + std::to_string(index));
  EXPECT_EQ(item.status, single.status);
  EXPECT_EQ(item.full_text, single.text);
  ASSERT_EQ(item.tokens.size(), single.tokens.size());
  for (size_t i = 0; i < item.tokens.size(); ++i) {
    EXPECT_EQ(item.tokens[i].id, single.tokens[i].id);
    EXPECT_NEAR(item.tokens[i].p, single.tokens[i].p, 1e-4);
  }
  ASSERT_EQ(item.segments.size(), single.segments.size());
  if (!item.segments.empty()) {
    EXPECT_EQ(item.segments[0].t1_ms, single.segments[0].t1_ms);
  }
}

TEST(Granite5CtcRun, GivesOneSegmentOfTheClipWithTokenProbabilities) {
  LoadedGranite m({});
  ASSERT_EQ(m.loaded->load_status, ZELCOR_OK);
  const Outcome o = single_run(m.loaded->session, noise(16050, 2));
  ASSERT_EQ(o.status, ZELCOR_OK);
  ASSERT_FALSE(o.tokens.empty());
  for (const TokenResult& t : o.tokens) {
    EXPECT_GT(t.p, 0.0f);
    EXPECT_LE(t.p, 1.0f);
    EXPECT_NE(t.id, 0);  // never the blank
  }
  ASSERT_EQ(o.segments.size(), 1u);
  EXPECT_EQ(o.segments[0].t1_ms, 1003);  // 16050 samples at 16 kHz, rounded down
  EXPECT_EQ(o.segments[0].n_tokens, static_cast<int32_t>(o.tokens.size()));
}

TEST(Granite5CtcRun, RefusesAudioTooShortForOneRow) {
  LoadedGranite m({});
  LogCapture log;
  const std::vector<float> audio = noise(100, 1);
  EXPECT_EQ(zelcor_run(m.loaded->session, audio.data(), 100, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(
      log.contains("granite5_ctc run: frontend failed on 100 samples (0.01 s) — the clip is too short to "
                   "produce an encoder frame."));
}

TEST(Granite5CtcBatch, UtterancesOfDifferentLengthsMatchTheirSingleRuns) {
  LoadedGranite m({});
  ASSERT_EQ(m.loaded->load_status, ZELCOR_OK);
  // 100 and 60 stacked rows, then two of equal length.
  for (const std::vector<size_t>& lengths :
       {std::vector<size_t>{32000, 19200}, std::vector<size_t>{9600, 9600}}) {
    std::vector<std::vector<float>> audio;
    for (size_t i = 0; i < lengths.size(); ++i) audio.push_back(noise(lengths[i], 20 + i));
    const BatchOutcome batch = batch_run(m.loaded->session, audio);
    ASSERT_EQ(batch.status, ZELCOR_OK);
    EXPECT_EQ(batch.graph_batch, 2);
    EXPECT_EQ(batch.frame_masks, lengths[0] != lengths[1]);
    ASSERT_EQ(batch.items.size(), lengths.size());
    for (size_t i = 0; i < audio.size(); ++i)
      expect_same_result(batch.items[i], single_run(m.loaded->session, audio[i]), i);
  }
}

TEST(Granite5CtcBatch, AnEmptyUtteranceRunsEveryOneAlone) {
  LoadedGranite m({});
  ASSERT_EQ(m.loaded->load_status, ZELCOR_OK);
  const std::vector<std::vector<float>> audio = {noise(8000, 5), {}, noise(4800, 6)};
  const BatchOutcome batch = batch_run(m.loaded->session, audio);
  EXPECT_EQ(batch.status, ZELCOR_OK);
  EXPECT_EQ(batch.graph_batch, 1);  // the last graph was a single run's
  ASSERT_EQ(batch.items.size(), 3u);
  EXPECT_EQ(batch.items[1].status, ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(batch.items[1].has_result);
  expect_same_result(batch.items[0], single_run(m.loaded->session, audio[0]), 0);
  expect_same_result(batch.items[2], single_run(m.loaded->session, audio[2]), 2);
}

TEST(Granite5CtcBatch, AnEncoderFailureFallsBackToSingleRuns) {
  Granite5CtcFixtureSpec spec;
  spec.subsample_layers = std::vector<int32_t>{0, 1};
  LoadedGranite m(spec);
  ASSERT_EQ(m.loaded->load_status, ZELCOR_OK);
  // One stacked row each: the features succeed, the batched encoder cannot halve them twice.
  const std::vector<std::vector<float>> audio = {noise(320, 7), noise(330, 8)};
  const BatchOutcome batch = batch_run(m.loaded->session, audio);
  EXPECT_EQ(batch.status, ZELCOR_OK);
  ASSERT_EQ(batch.items.size(), 2u);
  for (const BatchItemResult& item : batch.items) EXPECT_EQ(item.status, ZELCOR_ERR_GGUF_LOAD);
}

}  // namespace
}  // namespace zelcor::granite5_ctc::test
