// Query-former attention against a double-precision loop: per window and head, the softmax runs
// over the keys, unmasked, scaled by 1 / sqrt(head_dim).
#include "core/blocks/qformer_attention.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cpu_graph.h"
#include "testkit/gguf_fixture.h"
#include "testkit/reference_ops.h"

namespace zelcor {
namespace {

using blocks_test::CpuGraph;
using testkit::seeded_values;

// q [P, Lq, B], k and v [P, Lk, B] in ggml order; result [P, Lq, B].
std::vector<double> reference_qformer_attention(const std::vector<float>& q, const std::vector<float>& k,
                                                const std::vector<float>& v, int64_t p, int64_t lq,
                                                int64_t lk, int64_t windows, int64_t heads) {
  const int64_t d = p / heads;
  std::vector<double> out(static_cast<size_t>(p * lq * windows), 0.0);
  for (int64_t b = 0; b < windows; ++b)
    for (int64_t h = 0; h < heads; ++h)
      for (int64_t i = 0; i < lq; ++i) {
        std::vector<double> score(static_cast<size_t>(lk));
        double peak = -INFINITY;
        for (int64_t j = 0; j < lk; ++j) {
          double s = 0.0;
          for (int64_t t = 0; t < d; ++t)
            s += static_cast<double>(q[(b * lq + i) * p + h * d + t]) * k[(b * lk + j) * p + h * d + t];
          score[j] = s / std::sqrt(static_cast<double>(d));
          peak = std::max(peak, score[j]);
        }
        double total = 0.0;
        for (double& s : score) total += (s = std::exp(s - peak));
        for (int64_t j = 0; j < lk; ++j)
          for (int64_t t = 0; t < d; ++t)
            out[(b * lq + i) * p + h * d + t] += score[j] / total * v[(b * lk + j) * p + h * d + t];
      }
  return out;
}

struct QformerAttentionCase {
  std::string name;
  int64_t p, heads, lq, lk, windows;
};

class QformerAttentionTest : public ::testing::TestWithParam<QformerAttentionCase> {};

TEST_P(QformerAttentionTest, MatchesReference) {
  const QformerAttentionCase c = GetParam();
  const auto q = seeded_values(31, c.p * c.lq * c.windows, 1.5f);
  const auto k = seeded_values(32, c.p * c.lk * c.windows, 1.5f);
  const auto v = seeded_values(33, c.p * c.lk * c.windows);
  CpuGraph g;
  ggml_tensor* out =
      qformer_attention(g.ctx(), g.tensor(GGML_TYPE_F32, {c.p, c.lq, c.windows}, q),
                        g.tensor(GGML_TYPE_F32, {c.p, c.lk, c.windows}, k),
                        g.tensor(GGML_TYPE_F32, {c.p, c.lk, c.windows}, v), c.heads, c.p / c.heads);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->ne[0], c.p);
  EXPECT_EQ(out->ne[1], c.lq);
  EXPECT_EQ(out->ne[2], c.windows);
  const auto actual = g.compute(out);
  EXPECT_LT(testkit::ref::max_relative_error(
                actual, reference_qformer_attention(q, k, v, c.p, c.lq, c.lk, c.windows, c.heads)),
            1e-5);
}

INSTANTIATE_TEST_SUITE_P(Shapes, QformerAttentionTest,
                         ::testing::Values(QformerAttentionCase{"cross_windows", 16, 2, 3, 15, 2},
                                           QformerAttentionCase{"self_four_heads", 16, 4, 3, 3, 3},
                                           QformerAttentionCase{"one_head_one_query", 24, 1, 1, 5, 1},
                                           QformerAttentionCase{"more_queries_than_keys", 32, 4, 6, 2, 2}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zelcor
