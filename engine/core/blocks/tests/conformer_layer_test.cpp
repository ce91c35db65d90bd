// A whole conformer layer against a double-precision composition of the references: offline,
// over an attention-input cache and over key-value caches, with the next caches checked.
#include "core/blocks/conformer_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "conformer_fixture.h"
#include "core/blocks/graph_helpers.h"

namespace zelcor {
namespace {

using blocks_test::ConformerFixture;
using blocks_test::CpuGraph;
using blocks_test::sequence;
using blocks_test::sequence_f;
using testkit::seeded_values;
namespace bref = blocks_test::ref;
namespace tref = testkit::ref;

constexpr int64_t D = ConformerFixture::kModel;
constexpr int64_t F = ConformerFixture::kFeedForward;

bref::Vec ff_half(const ConformerFixture& fx, const bref::Vec& x, int64_t t, bool second) {
  const bref::Vec& nw = second ? fx.ff2_norm_w : fx.ff1_norm_w;
  const bref::Vec& nb = second ? fx.ff2_norm_b : fx.ff1_norm_b;
  bref::Vec h = bref::linear(bref::norm_affine(x, D, nw, nb), t, D, second ? fx.ff2_w1 : fx.ff1_w1, F,
                             second ? fx.ff2_b1 : fx.ff1_b1);
  for (double& v : h) v = v / (1.0 + std::exp(-v));
  h = bref::linear(h, t, F, second ? fx.ff2_w2 : fx.ff1_w2, D, second ? fx.ff2_b2 : fx.ff1_b2);
  bref::Vec y(x);
  for (size_t i = 0; i < y.size(); ++i) y[i] += 0.5 * h[i];
  return y;
}

// Reference layer over one sequence; `earlier` holds n_cache normalised attention inputs
// before x (for both cache kinds). Returns the output and the normalised inputs `a`.
bref::Vec reference_layer(const ConformerFixture& fx, const bref::Vec& x, int64_t t, const bref::Vec& pos,
                          int64_t rows, const bref::Vec& earlier, int64_t n_cache, bref::Vec* a_out) {
  const bref::Vec x1 = ff_half(fx, x, t, false);
  const bref::Vec a = bref::norm_affine(x1, D, fx.att_norm_w, fx.att_norm_b);
  bref::Vec kv(earlier);
  kv.insert(kv.end(), a.begin(), a.end());
  const bref::Vec att = bref::rel_pos_attention(a, t, kv, n_cache + t, pos, rows, fx.att, {});
  bref::Vec x2(x1);
  for (size_t i = 0; i < x2.size(); ++i) x2[i] += att[i];
  const bref::Vec conv = bref::conv_module(bref::norm_affine(x2, D, fx.conv_norm_w, fx.conv_norm_b), D, t,
                                           fx.conv, {}, {}, nullptr);
  bref::Vec x3(x2);
  for (size_t i = 0; i < x3.size(); ++i) x3[i] += conv[i];
  *a_out = a;
  return bref::norm_affine(ff_half(fx, x3, t, true), D, fx.out_norm_w, fx.out_norm_b);
}

enum class Cache { kNone, kAttentionInput, kKeyValue };

struct LayerCase {
  std::string name;
  int64_t t, n_cache, batch;
  Cache cache;
  bool flash;
  ggml_type type = GGML_TYPE_F32;
};

class ConformerLayerTest : public ::testing::TestWithParam<LayerCase> {};

TEST_P(ConformerLayerTest, MatchesReference) {
  const LayerCase p = GetParam();
  const int64_t rows = p.t + p.n_cache + p.t - 1;
  CpuGraph g;
  ConformerFixture fx(g, p.type);
  ConformerOptions o = fx.options();
  o.use_flash = p.flash;
  o.cache_graph = g.graph();
  const auto x = seeded_values(1, D * p.t * p.batch);
  const auto pos = seeded_values(2, D * rows);
  const auto earlier = seeded_values(3, D * p.n_cache * p.batch);
  if (p.cache == Cache::kAttentionInput) {
    o.att_cache = g.tensor(GGML_TYPE_F32, {D, p.n_cache, p.batch}, earlier);
    o.att_cache_out = g.output_tensor({D, p.n_cache, p.batch});
  } else if (p.cache == Cache::kKeyValue) {
    // The cached keys and values are the projections of the earlier inputs.
    std::vector<float> k, v;
    for (int64_t b = 0; b < p.batch; ++b) {
      for (double e :
           bref::linear(sequence(earlier, D, p.n_cache, b), p.n_cache, D, fx.att.k_w, D, fx.att.k_b))
        k.push_back(static_cast<float>(e));
      for (double e :
           bref::linear(sequence(earlier, D, p.n_cache, b), p.n_cache, D, fx.att.v_w, D, fx.att.v_b))
        v.push_back(static_cast<float>(e));
    }
    o.k_cache = g.tensor(GGML_TYPE_F32, {D, p.n_cache, p.batch}, k);
    o.v_cache = g.tensor(GGML_TYPE_F32, {D, p.n_cache, p.batch}, v);
    o.k_cache_out = g.output_tensor({D, p.n_cache, p.batch});
    o.v_cache_out = g.output_tensor({D, p.n_cache, p.batch});
  }
  ggml_tensor* out = conformer_layer(g.ctx(), g.tensor(GGML_TYPE_F32, {D, p.t, p.batch}, x),
                                     g.tensor(GGML_TYPE_F32, {D, rows}, pos), fx.w, o, nullptr);
  ASSERT_NE(out, nullptr);
  const auto actual = g.compute(out);
  const double tolerance = p.flash || p.type == GGML_TYPE_F16 ? 1e-2 : 1e-5;
  for (int64_t b = 0; b < p.batch; ++b) {
    bref::Vec a;
    const bref::Vec before = p.cache == Cache::kNone ? bref::Vec{} : sequence(earlier, D, p.n_cache, b);
    const auto expected =
        reference_layer(fx, sequence(x, D, p.t, b), p.t, tref::to_double(pos), rows, before, p.n_cache, &a);
    EXPECT_LT(tref::max_relative_error(sequence_f(actual, D, p.t, b), expected, 1.0), tolerance)
        << "sequence " << b;
    if (p.cache == Cache::kNone) continue;
    // The next cache: the last n_cache frames of [earlier; a] (or their projections).
    bref::Vec all(before);
    all.insert(all.end(), a.begin(), a.end());
    const bref::Vec last(all.end() - p.n_cache * D, all.end());
    if (p.cache == Cache::kAttentionInput) {
      EXPECT_LT(tref::max_relative_error(sequence_f(g.read(o.att_cache_out), D, p.n_cache, b), last, 1.0),
                1e-5);
      // Frames that stay in the cache are copied unchanged.
      const auto next = sequence_f(g.read(o.att_cache_out), D, p.n_cache, b);
      for (int64_t f = 0; f + p.t < p.n_cache; ++f)
        for (int64_t e = 0; e < D; ++e)
          ASSERT_EQ(next[f * D + e], earlier[(b * p.n_cache + f + p.t) * D + e]) << "frame " << f;
    } else {
      EXPECT_LT(tref::max_relative_error(sequence_f(g.read(o.k_cache_out), D, p.n_cache, b),
                                         bref::linear(last, p.n_cache, D, fx.att.k_w, D, fx.att.k_b), 1.0),
                1e-5);
      EXPECT_LT(tref::max_relative_error(sequence_f(g.read(o.v_cache_out), D, p.n_cache, b),
                                         bref::linear(last, p.n_cache, D, fx.att.v_w, D, fx.att.v_b), 1.0),
                1e-5);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConformerLayerTest,
    ::testing::Values(LayerCase{"offline", 9, 0, 2, Cache::kNone, false},
                      LayerCase{"offline_flash", 9, 0, 2, Cache::kNone, true},
                      LayerCase{"offline_f16_weights", 7, 0, 1, Cache::kNone, false, GGML_TYPE_F16},
                      // A 70-frame cache and 4 new frames: the next cache is its last 66 plus the 4.
                      LayerCase{"att_cache_70_plus_4", 4, 70, 1, Cache::kAttentionInput, false},
                      LayerCase{"att_cache_shorter_than_chunk", 5, 3, 2, Cache::kAttentionInput, false},
                      LayerCase{"att_cache_flash_requested", 4, 6, 2, Cache::kAttentionInput, true},
                      LayerCase{"kv_cache", 4, 6, 2, Cache::kKeyValue, false},
                      LayerCase{"kv_cache_shorter_than_chunk", 5, 2, 1, Cache::kKeyValue, false}),
    [](const ::testing::TestParamInfo<LayerCase>& info) { return info.param.name; });

TEST(ConformerLayerTapTest, TapsSeeEachSubLayerInOrder) {
  CpuGraph g;
  ConformerFixture fx(g);
  struct Seen {
    std::vector<std::string> stages;
    std::vector<ggml_tensor*> tensors;
  } seen;
  ConformerTaps taps;
  taps.user_data = &seen;
  taps.callback = [](void* user, const char* stage, ggml_tensor* t, ggml_context*) {
    static_cast<Seen*>(user)->stages.push_back(stage);
    static_cast<Seen*>(user)->tensors.push_back(t);
  };
  const int64_t t = 5;
  ggml_tensor* out = conformer_layer(
      g.ctx(), g.tensor(GGML_TYPE_F32, {D, t, 1}, seeded_values(1, D * t)),
      g.tensor(GGML_TYPE_F32, {D, 2 * t - 1}, seeded_values(2, D * (2 * t - 1))), fx.w, fx.options(), &taps);
  EXPECT_EQ(seen.stages,
            (std::vector<std::string>{"after_ff1", "after_attn", "after_conv", "after_ff2", "out"}));
  ASSERT_EQ(seen.tensors.size(), 5u);
  EXPECT_EQ(seen.tensors.back(), out);
  const auto values = g.compute(seen.tensors);
  // after_ff1 is the first half-step feed-forward of the input.
  const auto expected = ff_half(fx, tref::to_double(seeded_values(1, D * t)), t, false);
  EXPECT_LT(tref::max_relative_error(values[0], expected, 1.0), 1e-5);
}

TEST(ConformerLayerTapTest, RefusedPositionsGiveNoTensor) {
  CpuGraph g;
  ConformerFixture fx(g);
  ConformerOptions o = fx.options();
  o.att_cache = g.tensor(GGML_TYPE_F32, {D, 10, 1}, seeded_values(1, D * 10));
  testing::internal::CaptureStderr();
  EXPECT_EQ(conformer_layer(g.ctx(), g.tensor(GGML_TYPE_F32, {D, 4, 1}, seeded_values(2, D * 4)),
                            g.tensor(GGML_TYPE_F32, {D, 16}, seeded_values(3, D * 16)), fx.w, o, nullptr),
            nullptr);
  EXPECT_NE(
      testing::internal::GetCapturedStderr().find("rectangular pos_emb length 16 != T_q + T_kv - 1 = 17"),
      std::string::npos);
}

}  // namespace
}  // namespace zelcor
