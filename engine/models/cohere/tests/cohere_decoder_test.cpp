// The decoder graphs over the shared key/value cache against the double-precision reference
// decoder: the prompt pass's logits and cache rows, a following one-token pass, the fixed step
// graph's argmax, and the builders' refusals of positions outside the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "cohere_fixture.h"
#include "core/encdec/enc_dec_graphs.h"
#include "core/encdec/enc_dec_session.h"
#include "models/cohere/cohere_model.h"
#include "reference_decoder.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::cohere::test {
namespace {

using fixture::CohereFixtureSpec;
using testkit::LoadedModel;
using testkit::LogCapture;

constexpr int64_t kFrames = 7;
constexpr int32_t kContext = 32;
constexpr int64_t kVocab = fixture::kVocabSize;
const std::vector<int32_t> kPrompt = {2, 3, 4, 5, 6, 6, 8, 9, 10, 11};
constexpr int32_t kNext = fixture::kFirstOrdinaryId + 1;

std::vector<float> read_f32(const ggml_tensor* t, size_t offset_elements, size_t count) {
  std::vector<float> out(count);
  if (t->type == GGML_TYPE_F32) {
    ggml_backend_tensor_get(t, out.data(), offset_elements * sizeof(float), count * sizeof(float));
  } else {
    std::vector<ggml_fp16_t> half(count);
    ggml_backend_tensor_get(t, half.data(), offset_elements * sizeof(ggml_fp16_t), count * sizeof(ggml_fp16_t));
    for (size_t i = 0; i < count; ++i) out[i] = ggml_fp16_to_fp32(half[i]);
  }
  return out;
}

// Row `row` of [V, n] logits, log-softmaxed.
std::vector<double> log_softmax_row(const std::vector<double>& logits, int64_t row) {
  std::vector<double> r(logits.begin() + row * kVocab, logits.begin() + (row + 1) * kVocab);
  const double top = *std::max_element(r.begin(), r.end());
  double sum = 0.0;
  for (double v : r) sum += std::exp(v - top);
  for (double& v : r) v = v - top - std::log(sum);
  return r;
}

double max_diff(const std::vector<float>& a, const std::vector<double>& b) {
  EXPECT_EQ(a.size(), b.size());
  double worst = 0.0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// A loaded seeded model with a cache whose cross part holds seeded encoder output.
class DecoderGraphFixture {
 public:
  DecoderGraphFixture(const CohereFixtureSpec& spec, ggml_type kv_type)
      : spec_(spec), m_(fixture::make_cohere_fixture(spec)) {
    EXPECT_EQ(m_.load_status, ZELCOR_OK);
    enc_ = testkit::seeded_values(77, static_cast<size_t>(spec.dec_hidden * kFrames), 1.0f);
    EXPECT_TRUE(kv_cache_init(cache_, model().backend, kContext, kFrames, spec.dec_hidden,
                              static_cast<int32_t>(spec.dec_n_layers), kv_type, "cohere"));
    EXPECT_EQ(ensure_scheduler(session(), model(), "test"), ZELCOR_OK);
    const CrossKvGraph cross = build_cross_kv_graph(fresh_ctx(), dec(), cache_, kFrames);
    EXPECT_NE(cross.graph, nullptr);
    allocate(cross.graph);
    ggml_backend_tensor_set(cross.encoder_out, enc_.data(), 0, enc_.size() * sizeof(float));
    compute(cross.graph);
  }

  const CohereModel& model() const { return *static_cast<const CohereModel*>(m_.model); }
  CohereSession& session() { return *static_cast<CohereSession*>(m_.session); }
  const CohereDecoder& dec() const { return *model().decoder; }
  EncDecKvCache& cache() { return cache_; }
  const std::vector<float>& enc() const { return enc_; }

  ggml_context* fresh_ctx() {
    EXPECT_TRUE(new_compute_ctx(session(), 8u << 20));
    return session().scratch_ctx;
  }
  void allocate(ggml_cgraph* graph) {
    ggml_backend_sched_reset(session().scratch_sched);
    ASSERT_TRUE(ggml_backend_sched_alloc_graph(session().scratch_sched, graph));
  }
  void compute(ggml_cgraph* graph) {
    ASSERT_EQ(ggml_backend_sched_graph_compute(session().scratch_sched, graph), GGML_STATUS_SUCCESS);
  }

  // Runs the prompt (or one more token) graph and returns "dec.logits".
  std::vector<float> tokens_pass(const std::vector<int32_t>& tokens, int32_t n_past, bool flash) {
    const DecoderPromptGraph g = build_decoder_graph_kv(fresh_ctx(), dec(), cache_, static_cast<int32_t>(tokens.size()),
                                                        n_past, kFrames, false, flash);
    EXPECT_NE(g.graph, nullptr);
    if (g.graph == nullptr) return {};
    allocate(g.graph);
    std::vector<int32_t> positions(tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) positions[i] = n_past + static_cast<int32_t>(i);
    ggml_backend_tensor_set(g.token_ids, tokens.data(), 0, tokens.size() * sizeof(int32_t));
    ggml_backend_tensor_set(g.pos_ids, positions.data(), 0, positions.size() * sizeof(int32_t));
    if (g.causal_mask != nullptr) {
      const std::vector<float> mask = causal_mask_values(static_cast<int32_t>(tokens.size()), n_past);
      ggml_backend_tensor_set(g.causal_mask, mask.data(), 0, mask.size() * sizeof(float));
    }
    compute(g.graph);
    return read_f32(g.logits, 0, static_cast<size_t>(ggml_nelements(g.logits)));
  }

 private:
  CohereFixtureSpec spec_;
  LoadedModel m_;
  EncDecKvCache cache_;
  std::vector<float> enc_;
};

struct GraphCase {
  const char* name;
  const char* activation;
  ggml_type kv_type;
  bool flash;
  double tolerance;
};

void PrintTo(const GraphCase& c, std::ostream* os) { *os << c.name; }

class DecoderGraphs : public ::testing::TestWithParam<GraphCase> {};

TEST_P(DecoderGraphs, PromptStepAndFixedStepMatchTheReference) {
  const GraphCase& c = GetParam();
  CohereFixtureSpec spec;
  spec.activation = c.activation;
  DecoderGraphFixture fx(spec, c.kv_type);
  const int64_t d = spec.dec_hidden;

  std::vector<std::vector<double>> keys;
  const std::vector<double> expected = reference_decoder(spec, kPrompt, fx.enc(), kFrames, &keys);
  const std::vector<float> logits = fx.tokens_pass(kPrompt, 0, c.flash);
  ASSERT_EQ(logits.size(), static_cast<size_t>(kVocab * 10));
  for (int64_t row = 0; row < 10; ++row) {
    const std::vector<float> got(logits.begin() + row * kVocab, logits.begin() + (row + 1) * kVocab);
    EXPECT_LT(max_diff(got, log_softmax_row(expected, row)), c.tolerance) << "position " << row;
  }
  // Layer l, position p: row l * n_ctx + p of the self keys.
  for (uint32_t l = 0; l < spec.dec_n_layers; ++l) {
    for (int64_t p : {0, 4, 9}) {
      const std::vector<float> row =
          read_f32(fx.cache().self_k, static_cast<size_t>((l * kContext + p) * d), static_cast<size_t>(d));
      const std::vector<double> want(keys[l].begin() + p * d, keys[l].begin() + (p + 1) * d);
      EXPECT_LT(max_diff(row, want), c.tolerance) << l << ":" << p;
    }
  }

  // One more token over the cache, as the rebuilt step path runs it.
  std::vector<int32_t> eleven = kPrompt;
  eleven.push_back(kNext);
  const std::vector<double> expected11 = reference_decoder(spec, eleven, fx.enc(), kFrames);
  const std::vector<double> want = log_softmax_row(expected11, 10);
  EXPECT_LT(max_diff(fx.tokens_pass({kNext}, 10, c.flash), want), c.tolerance);

  // The fixed step graph at the same position gives the reference's argmax.
  const DecoderStepGraph step = build_step_graph(fx.fresh_ctx(), fx.dec(), fx.cache(), 16, kFrames, c.flash);
  ASSERT_NE(step.graph, nullptr);
  fx.allocate(step.graph);
  const int32_t pos = 10;
  const int64_t row = 10;
  std::vector<ggml_fp16_t> mask(16, ggml_fp32_to_fp16(-INFINITY));
  for (int i = 0; i <= 10; ++i) mask[static_cast<size_t>(i)] = ggml_fp32_to_fp16(0.0f);
  ggml_backend_tensor_set(step.token_id, &kNext, 0, sizeof(int32_t));
  ggml_backend_tensor_set(step.pos_id, &pos, 0, sizeof(int32_t));
  ggml_backend_tensor_set(step.kv_idx, &row, 0, sizeof(int64_t));
  ggml_backend_tensor_set(step.mask, mask.data(), 0, mask.size() * sizeof(ggml_fp16_t));
  fx.compute(step.graph);
  int32_t argmax = -1;
  ggml_backend_tensor_get(step.argmax, &argmax, 0, sizeof(int32_t));
  EXPECT_EQ(argmax, std::max_element(want.begin(), want.end()) - want.begin());
}

INSTANTIATE_TEST_SUITE_P(Variants, DecoderGraphs,
                         ::testing::Values(GraphCase{"relu_f32_explicit", "relu", GGML_TYPE_F32, false, 1e-4},
                                           GraphCase{"relu_f32_flash", "relu", GGML_TYPE_F32, true, 1e-4},
                                           GraphCase{"silu_f16_flash", "silu", GGML_TYPE_F16, true, 2e-2},
                                           GraphCase{"swish_f16_explicit", "swish", GGML_TYPE_F16, false, 2e-2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecoderGraphBounds, PositionsOutsideTheCacheAreRefused) {
  DecoderGraphFixture fx({}, GGML_TYPE_F32);
  LogCapture log;
  EXPECT_EQ(build_decoder_graph_kv(fx.fresh_ctx(), fx.dec(), fx.cache(), 1, kContext, kFrames, true, true).graph,
            nullptr);
  EXPECT_TRUE(log.contains("cohere decoder_kv: positions 32..32 or T_enc=7 do not fit kv_cache (n_ctx=32, T_enc=7)"));
  EXPECT_EQ(build_decoder_graph_kv(fx.fresh_ctx(), fx.dec(), fx.cache(), 0, 0, kFrames, true, true).graph, nullptr);
  EXPECT_TRUE(log.contains("cohere decoder_kv: invalid arg (ctx="));
  EXPECT_EQ(build_step_graph(fx.fresh_ctx(), fx.dec(), fx.cache(), 64, kFrames, true).graph, nullptr);
  EXPECT_TRUE(log.contains("cohere step: max_n_kv=64 exceeds kv_cache.n_ctx=32"));
  EXPECT_EQ(build_step_graph(fx.fresh_ctx(), fx.dec(), fx.cache(), 0, kFrames, true).graph, nullptr);
  EXPECT_TRUE(log.contains("cohere step: invalid arg (max_n_kv=0, T_enc=7)"));
  EXPECT_EQ(build_cross_kv_graph(fx.fresh_ctx(), fx.dec(), fx.cache(), 0).graph, nullptr);
  EXPECT_TRUE(log.contains("cohere cross_kv: invalid arg (ctx="));
  // A step graph built for the whole cache stays inside it.
  EXPECT_NE(build_step_graph(fx.fresh_ctx(), fx.dec(), fx.cache(), kContext, kFrames, true).graph, nullptr);
}

}  // namespace
}  // namespace zelcor::cohere::test
