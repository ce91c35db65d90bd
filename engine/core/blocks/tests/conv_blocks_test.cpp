// The convolution builders against double-precision loops: 1e-5 on F32 paths, 1e-2 where
// ggml goes through F16 (errors relative to max(|expected|, 1)).
#include "core/blocks/conv_blocks.h"

#include <gtest/gtest.h>

#include "block_reference.h"
#include "cpu_graph.h"
#include "testkit/gguf_fixture.h"
#include "testkit/reference_ops.h"

namespace zelcor {
namespace {

using blocks_test::CpuGraph;
using testkit::seeded_values;
namespace tref = testkit::ref;

constexpr double kF32Tolerance = 1e-5;
constexpr double kF16Tolerance = 1e-2;

double tolerance(ggml_type type) { return type == GGML_TYPE_F16 ? kF16Tolerance : kF32Tolerance; }

std::vector<float> weight_values(ggml_type type, std::vector<float> v) {
  return type == GGML_TYPE_F16 ? blocks_test::rounded_to_f16(v) : v;
}

struct Conv1dCase {
  ggml_type type;
  int64_t t, c_in, c_out, k, batch;
  int stride, pad, dilation;
};

class Conv1dIm2colTest : public ::testing::TestWithParam<Conv1dCase> {};

TEST_P(Conv1dIm2colTest, MatchesReferencePerSequence) {
  const Conv1dCase p = GetParam();
  const auto kernel = weight_values(p.type, seeded_values(11, p.k * p.c_in * p.c_out));
  const auto x = seeded_values(12, p.t * p.c_in * p.batch);
  CpuGraph g;
  ggml_tensor* out =
      conv1d_im2col(g.ctx(), g.tensor(p.type, {p.k, p.c_in, p.c_out}, kernel),
                    g.tensor(GGML_TYPE_F32, {p.t, p.c_in, p.batch}, x), p.stride, p.pad, p.dilation);
  const int64_t t_out = (p.t + 2 * p.pad - p.dilation * (p.k - 1) - 1) / p.stride + 1;
  ASSERT_EQ(out->ne[0], t_out);
  ASSERT_EQ(out->ne[1], p.c_out);
  ASSERT_EQ(out->ne[2], p.batch);
  const auto actual = g.compute(out);
  for (int64_t b = 0; b < p.batch; ++b) {
    const tref::Vec item(x.begin() + b * p.t * p.c_in, x.begin() + (b + 1) * p.t * p.c_in);
    const auto expected =
        tref::conv1d(item, p.c_in, p.t, tref::to_double(kernel), p.c_out, p.k, p.stride, p.pad, p.dilation);
    const std::vector<float> got(actual.begin() + b * t_out * p.c_out,
                                 actual.begin() + (b + 1) * t_out * p.c_out);
    EXPECT_LT(tref::max_relative_error(got, expected, 1.0), tolerance(p.type)) << "sequence " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Conv1dIm2colTest,
                         ::testing::Values(Conv1dCase{GGML_TYPE_F32, 17, 3, 5, 3, 1, 1, 1, 1},
                                           Conv1dCase{GGML_TYPE_F32, 17, 3, 5, 3, 3, 1, 1, 1},
                                           Conv1dCase{GGML_TYPE_F32, 31, 4, 6, 3, 2, 2, 1, 1},
                                           Conv1dCase{GGML_TYPE_F32, 20, 2, 3, 5, 2, 1, 4, 2},
                                           Conv1dCase{GGML_TYPE_F32, 9, 6, 4, 1, 1, 1, 0, 1},
                                           Conv1dCase{GGML_TYPE_F16, 17, 3, 5, 3, 1, 1, 1, 1},
                                           Conv1dCase{GGML_TYPE_F16, 17, 3, 5, 3, 3, 2, 1, 1}));

TEST(Conv1dIm2colTest, SingleSequenceEqualsItsItemOfABatch) {
  const int64_t t = 13, c_in = 3, c_out = 4, k = 3, batch = 3;
  const auto kernel = seeded_values(21, k * c_in * c_out);
  const auto x = seeded_values(22, t * c_in * batch);
  CpuGraph batched;
  const auto all =
      batched.compute(conv1d_im2col(batched.ctx(), batched.tensor(GGML_TYPE_F32, {k, c_in, c_out}, kernel),
                                    batched.tensor(GGML_TYPE_F32, {t, c_in, batch}, x), 1, 1, 1));
  const int64_t n_out = t * c_out;
  for (int64_t b = 0; b < batch; ++b) {
    CpuGraph single;
    const std::vector<float> item(x.begin() + b * t * c_in, x.begin() + (b + 1) * t * c_in);
    const auto one =
        single.compute(conv1d_im2col(single.ctx(), single.tensor(GGML_TYPE_F32, {k, c_in, c_out}, kernel),
                                     single.tensor(GGML_TYPE_F32, {t, c_in, 1}, item), 1, 1, 1));
    for (int64_t i = 0; i < n_out; ++i) EXPECT_NEAR(one[i], all[b * n_out + i], 1e-6) << "sequence " << b;
  }
}

// Both forms of conv1d_depthwise (im2col for one sequence, direct for batches) and the 2-D forms
// agree with the per-channel reference.
TEST(DepthwiseConvTest, OneDimensionalFormsMatchReference) {
  const int64_t t = 15, c = 4, k = 5;
  for (int64_t batch : {1, 2, 3}) {
    for (ggml_type type : {GGML_TYPE_F32, GGML_TYPE_F16}) {
      const auto kernel = weight_values(type, seeded_values(31, k * c));
      const auto x = seeded_values(32, t * c * batch);
      CpuGraph g;
      ggml_tensor* out = conv1d_depthwise(g.ctx(), g.tensor(type, {k, 1, c}, kernel),
                                          g.tensor(GGML_TYPE_F32, {t, c, batch}, x), 1, 2, 1);
      ASSERT_EQ(out->ne[0], t);
      ASSERT_EQ(out->ne[1], c);
      ASSERT_EQ(out->ne[2], batch);
      const auto actual = g.compute(out);
      for (int64_t b = 0; b < batch; ++b) {
        const tref::Vec item(x.begin() + b * t * c, x.begin() + (b + 1) * t * c);
        const auto expected = tref::conv1d_depthwise(item, c, t, tref::to_double(kernel), k, 1, 2, 1);
        const std::vector<float> got(actual.begin() + b * t * c, actual.begin() + (b + 1) * t * c);
        EXPECT_LT(tref::max_relative_error(got, expected, 1.0), tolerance(type))
            << "batch " << batch << " item " << b;
      }
    }
  }
}

TEST(DepthwiseConvTest, TwoDimensionalFormsMatchReference) {
  const int64_t w = 11, h = 9, c = 3, batch = 2;
  for (ggml_type type : {GGML_TYPE_F32, GGML_TYPE_F16}) {
    const auto kernel = weight_values(type, seeded_values(41, 3 * 3 * c));
    const auto x = seeded_values(42, w * h * c * batch);
    CpuGraph g;
    ggml_tensor* k = g.tensor(type, {3, 3, 1, c}, kernel);
    ggml_tensor* in = g.tensor(GGML_TYPE_F32, {w, h, c, batch}, x);
    ggml_tensor* via_im2col = conv2d_dw_im2col(g.ctx(), k, in, 2, 2, 1, 1, 1, 1);
    ggml_tensor* direct = conv2d_f32(g.ctx(), k, in, 2, 2, 1, 1, 1, 1);
    const auto values = g.compute({via_im2col, direct});
    int64_t ow = 0, oh = 0;
    for (int64_t b = 0; b < batch; ++b) {
      const blocks_test::ref::Vec item(x.begin() + b * w * h * c, x.begin() + (b + 1) * w * h * c);
      const auto expected =
          blocks_test::ref::conv2d(item, w, h, c, tref::to_double(kernel), 3, 3, c, c, 2, 1, 1, &ow, &oh);
      ASSERT_EQ(via_im2col->ne[0], ow);
      ASSERT_EQ(via_im2col->ne[1], oh);
      const int64_t n = ow * oh * c;
      for (const auto& v : values) {
        const std::vector<float> got(v.begin() + b * n, v.begin() + (b + 1) * n);
        EXPECT_LT(tref::max_relative_error(got, expected, 1.0), tolerance(type)) << ggml_type_name(type);
      }
    }
  }
}

TEST(ChannelAffineTest, ScalesAndShiftsEachChannel) {
  const int64_t t = 5, c = 3, batch = 2;
  const auto x = seeded_values(51, t * c * batch);
  const std::vector<float> scale{2.0f, -1.0f, 0.5f}, shift{0.25f, 1.0f, -3.0f};
  CpuGraph g;
  const auto actual =
      g.compute(channel_affine(g.ctx(), g.tensor(GGML_TYPE_F32, {t, c, batch}, x),
                               g.tensor(GGML_TYPE_F32, {c}, scale), g.tensor(GGML_TYPE_F32, {c}, shift)));
  for (int64_t b = 0; b < batch; ++b)
    for (int64_t ch = 0; ch < c; ++ch)
      for (int64_t f = 0; f < t; ++f) {
        const size_t i = (b * c + ch) * t + f;
        EXPECT_NEAR(actual[i], x[i] * scale[ch] + shift[ch], 1e-6);
      }
}

}  // namespace
}  // namespace zelcor
