// Multi-head attention against a double-precision loop, at the heads' own width and zero-padded
// wider, through flash attention and through the explicit product, with and without a mask, over
// whole tensors and over a cache's interleaved rows, many queries and one (a decoder step's path);
// and the width heads attend at per backend.
#include "core/blocks/head_attention.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cpu_graph.h"
#include "testkit/gguf_fixture.h"
#include "testkit/reference_ops.h"
#include "zelcor.h"

namespace zelcor {
namespace {

using blocks_test::CpuGraph;
using testkit::seeded_values;

// q [hd, n, H], k and v [hd, n_kv, H] in ggml order (each head's rows together), mask [n_kv, n]
// (added to the scaled scores) or empty; result [hd * H, n].
std::vector<double> reference_head_attention(const std::vector<float>& q, const std::vector<float>& k,
                                             const std::vector<float>& v, const std::vector<float>& mask,
                                             int64_t hd, int64_t n, int64_t n_kv, int64_t heads) {
  auto head = [](const std::vector<float>& x, int64_t h, int64_t rows, int64_t width) {
    return testkit::ref::Vec(x.begin() + h * rows * width, x.begin() + (h + 1) * rows * width);
  };
  const testkit::ref::Vec m(mask.begin(), mask.end());
  std::vector<double> out(static_cast<size_t>(hd * heads * n));
  for (int64_t h = 0; h < heads; ++h) {
    const testkit::ref::Vec o = testkit::ref::attention(head(q, h, n, hd), head(k, h, n_kv, hd), head(v, h, n_kv, hd),
                                                        n, n_kv, hd, m, 1.0 / std::sqrt(static_cast<double>(hd)));
    for (int64_t i = 0; i < n; ++i)
      for (int64_t t = 0; t < hd; ++t) out[i * hd * heads + h * hd + t] = o[i * hd + t];
  }
  return out;
}

struct HeadAttentionCase {
  std::string name;
  int64_t hd, padded_hd, n, n_kv, heads;
  bool flash, masked;
  bool cache_rows;  // keys and values as views of [hd * H, n_kv] rows, as a cache holds them
  ggml_type kv_type;
  double tolerance;
};

class HeadAttentionTest : public ::testing::TestWithParam<HeadAttentionCase> {};

TEST_P(HeadAttentionTest, MatchesTheReference) {
  const HeadAttentionCase c = GetParam();
  auto q = seeded_values(41, c.hd * c.n * c.heads, 1.5f);
  auto k = seeded_values(42, c.hd * c.n_kv * c.heads, 1.5f);
  auto v = seeded_values(43, c.hd * c.n_kv * c.heads);
  if (c.kv_type == GGML_TYPE_F16) {
    k = blocks_test::rounded_to_f16(k);
    v = blocks_test::rounded_to_f16(v);
  }
  // Each query row hides every third key, never the first.
  std::vector<float> mask;
  if (c.masked) {
    mask.assign(static_cast<size_t>(c.n_kv * c.n), 0.0f);
    for (int64_t i = 0; i < c.n; ++i)
      for (int64_t j = 1; j < c.n_kv; ++j)
        if ((i + j) % 3 == 0) mask[i * c.n_kv + j] = -INFINITY;
  }
  CpuGraph g;
  ggml_tensor* qt = g.tensor(GGML_TYPE_F32, {c.hd, c.n, c.heads}, q);
  ggml_tensor* kt = nullptr;
  ggml_tensor* vt = nullptr;
  if (c.cache_rows) {
    auto rows = [&](const std::vector<float>& x) {
      std::vector<float> r(x.size());
      for (int64_t h = 0; h < c.heads; ++h)
        for (int64_t j = 0; j < c.n_kv; ++j)
          for (int64_t t = 0; t < c.hd; ++t) r[(j * c.heads + h) * c.hd + t] = x[(h * c.n_kv + j) * c.hd + t];
      ggml_tensor* all = g.tensor(c.kv_type, {c.hd * c.heads, c.n_kv}, r);
      return ggml_view_3d(g.ctx(), all, c.hd, c.n_kv, c.heads, all->nb[1], c.hd * ggml_element_size(all), 0);
    };
    kt = rows(k);
    vt = rows(v);
  } else {
    kt = g.tensor(c.kv_type, {c.hd, c.n_kv, c.heads}, k);
    vt = g.tensor(c.kv_type, {c.hd, c.n_kv, c.heads}, v);
  }
  ggml_tensor* mt = c.masked ? g.tensor(GGML_TYPE_F16, {c.n_kv, c.n}, mask) : nullptr;
  const float scale = 1.0f / std::sqrt(static_cast<float>(c.hd));
  const std::vector<float> got = g.compute(attend_heads(g.ctx(), qt, kt, vt, mt, scale, c.padded_hd, c.flash));
  const std::vector<double> want = reference_head_attention(q, k, v, mask, c.hd, c.n, c.n_kv, c.heads);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], c.tolerance) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Widths, HeadAttentionTest,
    ::testing::Values(
        HeadAttentionCase{"own_width_flash", 36, 36, 3, 7, 2, true, false, false, GGML_TYPE_F32, 1e-5},
        HeadAttentionCase{"own_width_explicit", 36, 36, 3, 7, 2, false, false, false, GGML_TYPE_F32, 1e-5},
        HeadAttentionCase{"padded_to_40_flash", 36, 40, 3, 7, 2, true, false, false, GGML_TYPE_F32, 1e-5},
        HeadAttentionCase{"padded_to_64_explicit", 36, 64, 3, 7, 2, false, false, false, GGML_TYPE_F32, 1e-5},
        HeadAttentionCase{"cache_rows_flash", 36, 36, 3, 7, 2, true, true, true, GGML_TYPE_F32, 1e-5},
        HeadAttentionCase{"one_query", 36, 36, 1, 9, 3, true, false, false, GGML_TYPE_F32, 1e-5},
        HeadAttentionCase{"one_query_masked_cache_rows", 52, 52, 1, 9, 3, true, true, true, GGML_TYPE_F32, 1e-5},
        HeadAttentionCase{"one_query_padded_cache_rows", 36, 40, 1, 9, 3, true, false, true, GGML_TYPE_F32, 1e-5},
        HeadAttentionCase{"one_query_explicit_masked", 36, 36, 1, 9, 3, false, true, false, GGML_TYPE_F32, 1e-5},
        HeadAttentionCase{"one_query_f16_cache_rows", 36, 36, 1, 9, 3, true, true, true, GGML_TYPE_F16, 5e-3},
        HeadAttentionCase{"f16_keys_masked_padded", 36, 40, 2, 5, 2, true, true, false, GGML_TYPE_F16, 5e-3}),
    [](const auto& info) { return info.param.name; });

TEST(AttentionHeadWidth, PadsOnlyOffTheCpu) {
  const struct {
    int64_t head_dim, multiple;
    int32_t device_kind;
    int64_t width;
  } cases[] = {{36, 8, ZELCOR_DEVICE_KIND_CPU, 36},    {36, 8, ZELCOR_DEVICE_KIND_METAL, 40},
               {36, 8, ZELCOR_DEVICE_KIND_VULKAN, 40}, {52, 8, ZELCOR_DEVICE_KIND_CUDA, 56},
               {36, 0, ZELCOR_DEVICE_KIND_METAL, 36},  {40, 8, ZELCOR_DEVICE_KIND_METAL, 40},
               {36, 64, ZELCOR_DEVICE_KIND_CPU, 36}};
  for (const auto& c : cases)
    EXPECT_EQ(attention_head_width(c.head_dim, c.multiple, c.device_kind), c.width)
        << c.head_dim << " to a multiple of " << c.multiple << " on kind " << c.device_kind;
}

}  // namespace
}  // namespace zelcor
