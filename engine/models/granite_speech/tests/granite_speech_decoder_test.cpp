// The decoder's prefill and step graphs with Granite's four multipliers against the double-precision
// reference decoder over the same rows: the prompt's embeddings with audio rows spliced in.
#include <ggml-backend.h>
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "core/encdec/enc_dec_session.h"
#include "core/lm/single_sequence_graphs.h"
#include "granite_speech_test_support.h"
#include "testkit/reference_decoder.h"

namespace zelcor::granite::test {
namespace {

using fixture::GraniteSpeechFixture;
using fixture::make_granite_speech_fixture;
namespace ref = testkit::ref;

constexpr int32_t kPrefix = 4, kAudio = 3, kSuffix = 5, kPrompt = kPrefix + kAudio + kSuffix;

std::vector<float> read_tensor(const ggml_tensor* t) {
  std::vector<float> v(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, v.data(), 0, ggml_nbytes(t));
  return v;
}

void allocate(GraniteSession& s, const GraniteModel& m, ggml_cgraph* graph) {
  ASSERT_EQ(ensure_scheduler(s, m, "test"), ZELCOR_OK);
  ggml_backend_sched_reset(s.scratch_sched);
  ASSERT_TRUE(ggml_backend_sched_alloc_graph(s.scratch_sched, graph));
}

struct DecoderCase {
  bool flash;
  int kv_type;  // the cache's: 0 F32, 1 F16
  double tolerance;
};

class GraniteSpeechDecoder : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(GraniteSpeechDecoder, PrefillAndStepLogitsMatchTheReference) {
  const DecoderCase c = GetParam();
  const GraniteSpeechFixture fx = make_granite_speech_fixture();
  LoadedGranite m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const GraniteModel& model = m.model();
  GraniteSession& s = m.session();
  const CausalLmHparams hp = decoder_hparams(model.hp);
  ASSERT_TRUE(causal_lm::kv_init(s.kv, model.backend, 1024, 8, 2, 2, c.kv_type));

  std::vector<int32_t> ids(kPrompt);
  for (int32_t i = 0; i < kPrompt; ++i) ids[i] = 7 * i + 3;
  const std::vector<float> audio = testkit::seeded_values(91, static_cast<size_t>(kAudio) * 32, 1.0f);
  std::vector<ref::Vec> rows = ref::embed_tokens(fx.lm, fx.dims, ids);
  for (int32_t a = 0; a < kAudio; ++a)
    rows[kPrefix + a].assign(audio.begin() + a * 32, audio.begin() + (a + 1) * 32);

  ASSERT_TRUE(new_compute_ctx(s, 16u << 20));
  const PrefillGraph g =
      build_prefill_graph(s.scratch_ctx, model.weights.dec, hp, s.kv, {kPrompt, kAudio, kPrefix, kSuffix},
                          c.flash, true, "granite decoder");
  ASSERT_NE(g.graph, nullptr);
  allocate(s, model, g.graph);
  std::vector<int32_t> positions(kPrompt);
  std::iota(positions.begin(), positions.end(), 0);
  std::vector<uint16_t> mask(kPrompt * kPrompt);
  ASSERT_TRUE(causal_lm::prefill_mask(mask.data(), kPrompt, kPrompt, 0));
  ggml_backend_tensor_set(g.input_ids, ids.data(), 0, ggml_nbytes(g.input_ids));
  ggml_backend_tensor_set(g.audio, audio.data(), 0, ggml_nbytes(g.audio));
  ggml_backend_tensor_set(g.positions, positions.data(), 0, ggml_nbytes(g.positions));
  ggml_backend_tensor_set(g.mask, mask.data(), 0, ggml_nbytes(g.mask));
  ASSERT_EQ(ggml_backend_sched_graph_compute(s.scratch_sched, g.graph), GGML_STATUS_SUCCESS);
  EXPECT_LT(worst_error(read_tensor(g.logits), ref::lm_logits(fx.lm, fx.dims, rows, fx.variant).back()),
            c.tolerance);

  const int32_t next = 11;
  rows.push_back(ref::embed_tokens(fx.lm, fx.dims, {next})[0]);
  ASSERT_TRUE(new_compute_ctx(s, 8u << 20));
  const StepGraph step =
      build_step_graph(s.scratch_ctx, model.weights.dec, hp, s.kv, 64, c.flash, "granite step");
  ASSERT_NE(step.graph, nullptr);
  allocate(s, model, step.graph);
  const int32_t position = kPrompt;
  const int64_t row = kPrompt;
  std::vector<uint16_t> step_mask(64, ggml_fp32_to_fp16(-INFINITY));
  for (int32_t i = 0; i <= kPrompt; ++i) step_mask[i] = ggml_fp32_to_fp16(0.0f);
  ggml_backend_tensor_set(step.input_id, &next, 0, sizeof(next));
  ggml_backend_tensor_set(step.position, &position, 0, sizeof(position));
  ggml_backend_tensor_set(step.kv_idx, &row, 0, sizeof(row));
  ggml_backend_tensor_set(step.mask, step_mask.data(), 0, ggml_nbytes(step.mask));
  ASSERT_EQ(ggml_backend_sched_graph_compute(s.scratch_sched, step.graph), GGML_STATUS_SUCCESS);
  const ref::Vec want = ref::lm_logits(fx.lm, fx.dims, rows, fx.variant).back();
  EXPECT_LT(worst_error(read_tensor(step.logits), want), c.tolerance);
  int32_t argmax = -1;
  ggml_backend_tensor_get(step.argmax, &argmax, 0, sizeof(argmax));
  EXPECT_EQ(argmax, ref::argmax(want));
}

INSTANTIATE_TEST_SUITE_P(Caches, GraniteSpeechDecoder,
                         ::testing::Values(DecoderCase{false, 0, 1e-4}, DecoderCase{true, 1, 2e-2}),
                         [](const auto& info) {
                           return std::string(info.param.flash ? "FlashF16" : "PlainF32");
                         });

}  // namespace
}  // namespace zelcor::granite::test
