// The conformer convolution module against a double-precision reference of one sequence, for
// every pointwise, depthwise and norm choice, symmetric and causal padding, caches and masks.
#include "core/blocks/conv_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "block_reference.h"
#include "cpu_graph.h"
#include "testkit/gguf_fixture.h"
#include "testkit/reference_ops.h"

namespace zelcor {
namespace {

using blocks_test::CpuGraph;
using testkit::seeded_values;
namespace bref = blocks_test::ref;
namespace tref = testkit::ref;

struct ModuleCase {
  std::string name;
  int64_t t, batch, kernel;
  int left, right;
  bool direct_pointwise, direct_depthwise, layer_norm;
  bool with_cache, with_mask;
  ggml_type type = GGML_TYPE_F32;
  bool channels_last = false;
  int64_t channels = 4;
};

class ConvModuleTest : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(ConvModuleTest, MatchesReference) {
  const ModuleCase p = GetParam();
  const int64_t c = p.channels;
  const int64_t left = p.left < 0 || p.right < 0 ? (p.kernel - 1) / 2 : p.left;
  const int64_t right = p.left < 0 || p.right < 0 ? (p.kernel - 1) / 2 : p.right;
  const bool cached = p.with_cache && left != right;
  auto weight = [&](uint64_t seed, size_t n) {
    auto v = seeded_values(seed, n, 0.5f);
    return p.type == GGML_TYPE_F16 ? blocks_test::rounded_to_f16(v) : v;
  };
  bref::ConvModule m;
  const auto pw1_w = weight(1, c * 2 * c), pw1_b = seeded_values(2, 2 * c), dw_w = weight(3, p.kernel * c),
             dw_b = seeded_values(4, c), pw2_w = weight(5, c * c), pw2_b = seeded_values(6, c),
             scale = seeded_values(7, c), shift = seeded_values(8, c), ln_w = seeded_values(9, c),
             ln_b = seeded_values(10, c);
  const auto x = seeded_values(20, c * p.t * p.batch);
  const auto cache = seeded_values(21, left * c * p.batch);
  std::vector<float> mask(p.t, 1.0f);
  for (int64_t f = std::max<int64_t>(0, p.t - 3); f < p.t; ++f) mask[f] = 0.0f;

  CpuGraph g;
  ConvModuleWeights w;
  w.pw1_w = g.tensor(p.type, {c, 2 * c}, pw1_w);
  w.pw1_b = g.tensor(GGML_TYPE_F32, {2 * c}, pw1_b);
  w.dw_w = g.tensor(p.type, {p.kernel, c}, dw_w);
  w.dw_b = g.tensor(GGML_TYPE_F32, {c}, dw_b);
  w.pw2_w = g.tensor(p.type, {c, c}, pw2_w);
  w.pw2_b = g.tensor(GGML_TYPE_F32, {c}, pw2_b);
  w.bn_scale = g.tensor(GGML_TYPE_F32, {c}, scale);
  w.bn_shift = g.tensor(GGML_TYPE_F32, {c}, shift);
  w.conv_ln_w = g.tensor(GGML_TYPE_F32, {c}, ln_w);
  w.conv_ln_b = g.tensor(GGML_TYPE_F32, {c}, ln_b);
  ConvModuleOptions o;
  o.conv_kernel = static_cast<int>(p.kernel);
  o.conv_context_left = p.left;
  o.conv_context_right = p.right;
  o.direct_pointwise = p.direct_pointwise;
  o.direct_depthwise = p.direct_depthwise;
  o.conv_layer_norm = p.layer_norm;
  o.channels_last = p.channels_last;
  if (p.with_mask) o.conv_time_mask = g.tensor(GGML_TYPE_F32, {p.t}, mask);
  if (cached) {
    o.conv_cache = g.tensor(GGML_TYPE_F32, {left, c, p.batch}, cache);
    o.conv_cache_out = g.output_tensor({left, c, p.batch});
    o.cache_graph = g.graph();
  }
  ggml_tensor* out = conformer_conv_module(g.ctx(), g.tensor(GGML_TYPE_F32, {c, p.t, p.batch}, x), w, o);
  ASSERT_EQ(out->ne[0], c);
  ASSERT_EQ(out->ne[1], p.t);
  ASSERT_EQ(out->ne[2], p.batch);
  const auto actual = g.compute(out);
  const auto next_cache = cached ? g.read(o.conv_cache_out) : std::vector<float>{};

  m = {tref::to_double(pw1_w),
       tref::to_double(pw1_b),
       tref::to_double(dw_w),
       tref::to_double(dw_b),
       tref::to_double(pw2_w),
       tref::to_double(pw2_b),
       tref::to_double(scale),
       tref::to_double(shift),
       tref::to_double(ln_w),
       tref::to_double(ln_b),
       p.kernel,
       left,
       right,
       p.layer_norm};
  const double tolerance = p.type == GGML_TYPE_F16 ? 1e-2 : 1e-5;
  for (int64_t b = 0; b < p.batch; ++b) {
    const bref::Vec item(x.begin() + b * c * p.t, x.begin() + (b + 1) * c * p.t);
    const bref::Vec item_cache =
        cached ? bref::Vec(cache.begin() + b * left * c, cache.begin() + (b + 1) * left * c) : bref::Vec{};
    bref::Vec expected_cache;
    const auto expected =
        bref::conv_module(item, c, p.t, m, item_cache, p.with_mask ? tref::to_double(mask) : bref::Vec{},
                          cached ? &expected_cache : nullptr);
    const std::vector<float> got(actual.begin() + b * c * p.t, actual.begin() + (b + 1) * c * p.t);
    EXPECT_LT(tref::max_relative_error(got, expected, 1.0), tolerance) << "sequence " << b;
    if (cached) {
      const std::vector<float> got_cache(next_cache.begin() + b * left * c,
                                         next_cache.begin() + (b + 1) * left * c);
      EXPECT_LT(tref::max_relative_error(got_cache, expected_cache, 1.0), 1e-6) << "cache of sequence " << b;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvModuleTest,
    ::testing::Values(
        // K = 9 with negative contexts pads 4 on both sides and keeps T.
        ModuleCase{"k9_im2col_batchnorm", 13, 2, 9, -1, -1, false, false, false, false, false},
        ModuleCase{"k9_direct_pw_batchnorm", 13, 2, 9, -1, 0, true, false, false, false, false},
        ModuleCase{"k9_direct_dw_layernorm", 13, 1, 9, -1, -1, false, true, true, false, false},
        ModuleCase{"k9_direct_both_layernorm", 13, 3, 9, -1, -1, true, true, true, false, false},
        ModuleCase{"k9_single_im2col_layernorm", 7, 1, 9, -1, -1, false, false, true, false, false},
        ModuleCase{"k9_time_mask", 11, 2, 9, -1, -1, true, true, false, false, true},
        ModuleCase{"k9_f16_weights", 13, 2, 9, -1, -1, true, false, true, false, false, GGML_TYPE_F16},
        ModuleCase{"k9_f16_weights_im2col", 13, 1, 9, -1, -1, false, false, false, false, false,
                   GGML_TYPE_F16},
        // A causal module (L = 8, R = 0) with an 8-frame cache; T above and below L.
        ModuleCase{"causal_cache_t11", 11, 1, 9, 8, 0, true, true, true, true, false},
        ModuleCase{"causal_cache_t5_batch", 5, 2, 9, 8, 0, false, false, false, true, false},
        ModuleCase{"causal_cache_masked", 9, 2, 9, 8, 0, true, false, true, true, true},
        // Without a cache the left context is zeros; asymmetric contexts.
        ModuleCase{"causal_zeros", 11, 2, 9, 8, 0, false, true, false, false, false},
        ModuleCase{"left2_right1_zeros", 10, 1, 4, 2, 1, false, false, true, false, false},
        ModuleCase{"left2_right1_cache", 10, 2, 4, 2, 1, true, true, false, true, false},
        // Channel-major throughout; 20 channels cover the CPU kernel's vector and scalar channels.
        ModuleCase{"channels_last_layernorm", 13, 3, 9, -1, -1, true, true, true, false, false, GGML_TYPE_F32,
                   true, 20},
        ModuleCase{"channels_last_batchnorm_masked", 11, 2, 9, -1, -1, true, true, false, false, true,
                   GGML_TYPE_F32, true, 20},
        // Long enough for runs of frames whose taps all lie inside the sequence, between the edges.
        ModuleCase{"channels_last_long", 45, 2, 9, -1, -1, true, true, true, false, false, GGML_TYPE_F32, true,
                   20},
        ModuleCase{"channels_last_f16_weights", 13, 1, 9, -1, -1, true, true, true, false, false, GGML_TYPE_F16,
                   true},
        // One frame and asymmetric contexts keep the time-major path.
        ModuleCase{"channels_last_one_frame", 1, 2, 9, -1, -1, true, true, true, false, false, GGML_TYPE_F32,
                   true, 20},
        ModuleCase{"channels_last_causal_zeros", 11, 2, 9, 8, 0, true, true, false, false, false, GGML_TYPE_F32,
                   true}),
    [](const ::testing::TestParamInfo<ModuleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zelcor
