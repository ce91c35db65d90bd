// The reference maths agree with ggml's CPU operations on seeded inputs, within the tolerance of
// each path: 1e-5 for 32-bit float paths, 1e-2 where ggml goes through 16-bit floats
// (errors are relative to max(|expected|, 1)).
#include "testkit/reference_ops.h"

#include <ggml.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "testkit/cpu_backend.h"
#include "testkit/reference_decoder_ops.h"
#include "testkit/gguf_fixture.h"

namespace zelcor::testkit {
namespace {

constexpr double kF32Tolerance = 1e-5;
constexpr double kF16Tolerance = 1e-2;

class Graph {
 public:
  Graph() {
    ggml_init_params params{};
    params.mem_size = 64 * 1024 * 1024;
    ctx_ = ggml_init(params);
  }
  ~Graph() { ggml_free(ctx_); }
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  ggml_context* ctx() { return ctx_; }

  ggml_tensor* input(ggml_type type, std::vector<int64_t> ne, const std::vector<float>& values) {
    ggml_tensor* t = ggml_new_tensor(ctx_, type, static_cast<int>(ne.size()), ne.data());
    EXPECT_EQ(static_cast<size_t>(ggml_nelements(t)), values.size());
    if (type == GGML_TYPE_F32) {
      std::copy(values.begin(), values.end(), static_cast<float*>(t->data));
    } else {
      ggml_fp32_to_fp16_row(values.data(), static_cast<ggml_fp16_t*>(t->data), ggml_nelements(t));
    }
    return t;
  }

  std::vector<float> compute(ggml_tensor* out) {
    ggml_cgraph* graph = ggml_new_graph(ctx_);
    ggml_build_forward_expand(graph, out);
    EXPECT_EQ(zelcor::testkit::cpu_graph_compute(graph, 2), GGML_STATUS_SUCCESS);
    ggml_tensor* result = ggml_cont(ctx_, out);
    if (result != out) {
      graph = ggml_new_graph(ctx_);
      ggml_build_forward_expand(graph, result);
      zelcor::testkit::cpu_graph_compute(graph, 1);
    }
    EXPECT_EQ(result->type, GGML_TYPE_F32);
    const auto* data = static_cast<const float*>(result->data);
    return std::vector<float>(data, data + ggml_nelements(result));
  }

 private:
  ggml_context* ctx_;
};

std::vector<float> rounded_to_f16(const std::vector<float>& v) {
  std::vector<ggml_fp16_t> h(v.size());
  ggml_fp32_to_fp16_row(v.data(), h.data(), static_cast<int64_t>(v.size()));
  std::vector<float> out(v.size());
  ggml_fp16_to_fp32_row(h.data(), out.data(), static_cast<int64_t>(v.size()));
  return out;
}

TEST(ReferenceOpsTest, MatmulInF32AndWithF16Weights) {
  const int64_t k = 40, n = 7, m = 5;
  const auto a = seeded_values(1, k * n);
  const auto b = seeded_values(2, k * m);
  const ref::Vec expected = ref::matmul(ref::to_double(a), n, ref::to_double(b), m, k);
  for (ggml_type type : {GGML_TYPE_F32, GGML_TYPE_F16}) {
    Graph g;
    ggml_tensor* out = ggml_mul_mat(g.ctx(), g.input(type, {k, n}, a), g.input(GGML_TYPE_F32, {k, m}, b));
    ggml_mul_mat_set_prec(out, GGML_PREC_F32);
    EXPECT_LT(ref::max_relative_error(g.compute(out), expected, 1.0),
              type == GGML_TYPE_F32 ? kF32Tolerance : kF16Tolerance)
        << ggml_type_name(type);
  }
}

TEST(ReferenceOpsTest, LayerNormGroupNormAndActivations) {
  {
    const auto x = seeded_values(3, 33 * 4, 3.0f);
    Graph g;
    const auto actual = g.compute(ggml_norm(g.ctx(), g.input(GGML_TYPE_F32, {33, 4}, x), 1e-5f));
    EXPECT_LT(ref::max_relative_error(actual, ref::layer_norm(ref::to_double(x), 33, 1e-5), 1.0), kF32Tolerance);
  }
  {
    const int64_t length = 6, channels = 8, groups = 4;
    const auto x = seeded_values(4, length * channels, 2.0f);
    Graph g;
    const auto actual =
        g.compute(ggml_group_norm(g.ctx(), g.input(GGML_TYPE_F32, {length, 1, channels}, x), groups, 1e-6f));
    EXPECT_LT(ref::max_relative_error(actual, ref::group_norm(ref::to_double(x), channels, length, groups, 1e-6), 1.0),
              kF32Tolerance);
  }
  const auto x = seeded_values(5, 50, 4.0f);
  struct Case {
    const char* name;
    ggml_tensor* (*op)(ggml_context*, ggml_tensor*);
    ref::Vec (*reference)(const ref::Vec&);
  };
  const Case cases[] = {{"gelu_erf", ggml_gelu_erf, ref::gelu_erf}, {"silu", ggml_silu, ref::silu},
                        {"tanh", ggml_tanh, ref::tanh}};
  for (const Case& c : cases) {
    Graph g;
    const auto actual = g.compute(c.op(g.ctx(), g.input(GGML_TYPE_F32, {50}, x)));
    EXPECT_LT(ref::max_relative_error(actual, c.reference(ref::to_double(x)), 1.0), kF32Tolerance) << c.name;
  }
}

TEST(ReferenceOpsTest, SoftmaxWithAdditiveMasks) {
  const int64_t width = 9, rows = 4;
  const auto x = seeded_values(6, width * rows, 3.0f);
  std::vector<float> mask(static_cast<size_t>(width * rows), 0.0f);
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = r + 5; c < width; ++c) mask[static_cast<size_t>(r * width + c)] = -INFINITY;
    mask[static_cast<size_t>(r * width)] = -1.5f;
  }
  const ref::Vec expected = ref::softmax(ref::to_double(x), width, ref::to_double(mask), 0.5);
  for (ggml_type mask_type : {GGML_TYPE_F32, GGML_TYPE_F16}) {
    Graph g;
    ggml_tensor* out = ggml_soft_max_ext(g.ctx(), g.input(GGML_TYPE_F32, {width, rows}, x),
                                         g.input(mask_type, {width, rows}, mask), 0.5f, 0.0f);
    EXPECT_LT(ref::max_relative_error(g.compute(out), expected, 1.0), kF32Tolerance) << ggml_type_name(mask_type);
  }
}

TEST(ReferenceOpsTest, LogSoftmaxOfRows) {
  const auto x = seeded_values(8, 3 * 17, 4.0f);
  Graph g;
  ggml_tensor* out = ggml_log(g.ctx(), ggml_soft_max(g.ctx(), g.input(GGML_TYPE_F32, {17, 3}, x)));
  EXPECT_LT(ref::max_relative_error(g.compute(out), ref::log_softmax(ref::to_double(x), 17), 1.0),
            kF32Tolerance);
}

TEST(ReferenceOpsTest, FlashAttentionWithF16MaskComputesOnTheCpu) {
  const int64_t d = 16, n_q = 5, n_kv = 7;
  const auto q = seeded_values(7, d * n_q);
  const auto k = rounded_to_f16(seeded_values(8, d * n_kv));
  const auto v = rounded_to_f16(seeded_values(9, d * n_kv));
  std::vector<float> mask(static_cast<size_t>(n_kv * n_q), 0.0f);
  for (int64_t i = 0; i < n_q; ++i) {
    for (int64_t j = i + 3; j < n_kv; ++j) mask[static_cast<size_t>(i * n_kv + j)] = -INFINITY;
  }
  const double scale = 1.0 / std::sqrt(static_cast<double>(d));
  const ref::Vec expected = ref::attention(ref::to_double(q), ref::to_double(k), ref::to_double(v), n_q, n_kv, d,
                                           ref::to_double(mask), scale);
  Graph g;
  ggml_tensor* out = ggml_flash_attn_ext(g.ctx(), g.input(GGML_TYPE_F32, {d, n_q, 1}, q),
                                         g.input(GGML_TYPE_F16, {d, n_kv, 1}, k),
                                         g.input(GGML_TYPE_F16, {d, n_kv, 1}, v),
                                         g.input(GGML_TYPE_F16, {n_kv, n_q}, mask), static_cast<float>(scale), 0, 0);
  ggml_flash_attn_ext_set_prec(out, GGML_PREC_F32);
  EXPECT_LT(ref::max_relative_error(g.compute(out), expected, 1.0), kF16Tolerance);
}

TEST(ReferenceOpsTest, SetRowsWritesTheIndexedRowsOnTheCpu) {
  const int64_t width = 4, rows = 6;
  const auto src = seeded_values(10, width * 2);
  for (ggml_type dst_type : {GGML_TYPE_F32, GGML_TYPE_F16}) {
    Graph g;
    ggml_tensor* dst = g.input(dst_type, {width, rows}, std::vector<float>(static_cast<size_t>(width * rows), 0.0f));
    ggml_tensor* index = ggml_new_tensor_1d(g.ctx(), GGML_TYPE_I64, 2);
    static_cast<int64_t*>(index->data)[0] = 5;
    static_cast<int64_t*>(index->data)[1] = 1;
    ggml_tensor* written = ggml_set_rows(g.ctx(), dst, g.input(GGML_TYPE_F32, {width, 2}, src), index);
    const auto actual = g.compute(ggml_cast(g.ctx(), written, GGML_TYPE_F32));
    ref::Vec expected(static_cast<size_t>(width * rows), 0.0);
    for (int64_t c = 0; c < width; ++c) {
      expected[static_cast<size_t>(5 * width + c)] = src[static_cast<size_t>(c)];
      expected[static_cast<size_t>(1 * width + c)] = src[static_cast<size_t>(width + c)];
    }
    EXPECT_LT(ref::max_relative_error(actual, expected, 1.0),
              dst_type == GGML_TYPE_F32 ? kF32Tolerance : kF16Tolerance)
        << ggml_type_name(dst_type);
  }
}

TEST(ReferenceOpsTest, Conv1dWithStridePaddingAndDilation) {
  const int64_t c_in = 4, c_out = 6, length = 20, k = 3;
  const auto input = seeded_values(11, c_in * length);
  const auto kernel = seeded_values(12, k * c_in * c_out, 0.5f);
  struct Case {
    int stride, padding, dilation;
  };
  for (const Case& c : {Case{1, 1, 1}, Case{2, 1, 1}, Case{1, 2, 2}, Case{3, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << "stride " << c.stride << " padding " << c.padding << " dilation "
                                    << c.dilation);
    const ref::Vec expected = ref::conv1d(ref::to_double(input), c_in, length, ref::to_double(kernel), c_out, k,
                                          c.stride, c.padding, c.dilation);
    Graph g;
    ggml_tensor* out = ggml_conv_1d(g.ctx(), g.input(GGML_TYPE_F16, {k, c_in, c_out}, kernel),
                                    g.input(GGML_TYPE_F32, {length, c_in}, input), c.stride, c.padding, c.dilation);
    EXPECT_LT(ref::max_relative_error(g.compute(out), expected, 1.0), kF16Tolerance);
  }
}

TEST(ReferenceOpsTest, DepthwiseConv1dKeepingTheLength) {
  const int64_t channels = 5, length = 16, k = 3;
  const auto input = seeded_values(13, channels * length);
  const auto kernel = seeded_values(14, channels * k, 0.5f);
  const ref::Vec expected =
      ref::conv1d_depthwise(ref::to_double(input), channels, length, ref::to_double(kernel), k, 1, 1, 1);
  Graph g;
  ggml_tensor* out = ggml_conv_1d_dw(g.ctx(), g.input(GGML_TYPE_F16, {k, 1, channels}, kernel),
                                     g.input(GGML_TYPE_F32, {length, channels, 1}, input), 1, 1, 1);
  EXPECT_LT(ref::max_relative_error(g.compute(out), expected, 1.0), kF16Tolerance);
}

TEST(ReferenceOpsTest, RopeNormalAndNeoxWithPartialDimensions) {
  const int64_t head_dim = 8;
  const std::vector<int32_t> positions = {0, 1, 2, 7, 31};
  const auto x = seeded_values(15, head_dim * static_cast<int64_t>(positions.size()));
  for (bool neox : {false, true}) {
    for (int64_t n_dims : {head_dim, int64_t{4}}) {
      SCOPED_TRACE(testing::Message() << (neox ? "neox" : "normal") << " n_dims " << n_dims);
      Graph g;
      ggml_tensor* pos = ggml_new_tensor_1d(g.ctx(), GGML_TYPE_I32, static_cast<int64_t>(positions.size()));
      std::copy(positions.begin(), positions.end(), static_cast<int32_t*>(pos->data));
      ggml_tensor* a = g.input(GGML_TYPE_F32, {head_dim, 1, static_cast<int64_t>(positions.size())}, x);
      ggml_tensor* out = ggml_rope_ext(g.ctx(), a, pos, nullptr, static_cast<int>(n_dims),
                                       neox ? GGML_ROPE_TYPE_NEOX : 0, 0, 10000.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f);
      const ref::Vec expected = ref::rope(ref::to_double(x), head_dim, positions, n_dims, 10000.0, neox);
      EXPECT_LT(ref::max_relative_error(g.compute(out), expected, 1.0), kF32Tolerance);
    }
  }
}

TEST(ReferenceOpsTest, RmsNormAndSwigluOfRows) {
  const auto x = seeded_values(16, 24 * 3, 3.0f);
  {
    Graph g;
    const auto actual = g.compute(ggml_rms_norm(g.ctx(), g.input(GGML_TYPE_F32, {24, 3}, x), 1e-6f));
    EXPECT_LT(ref::max_relative_error(actual, ref::rms_norm(ref::to_double(x), 24, 1e-6), 1.0), kF32Tolerance);
  }
  Graph g;
  const auto actual = g.compute(ggml_swiglu(g.ctx(), g.input(GGML_TYPE_F32, {24, 3}, x)));
  EXPECT_LT(ref::max_relative_error(actual, ref::swiglu(ref::to_double(x), 12), 1.0), kF32Tolerance);
}

// Two query heads share each key and value head, over a causal mask with a hidden first column.
TEST(ReferenceOpsTest, GroupedQueryAttentionSharesEachKeyHeadAmongItsGroup) {
  const int64_t hd = 8, n_head = 4, n_head_kv = 2, n_q = 5, n_kv = 7;
  const auto q = seeded_values(17, hd * n_head * n_q);
  const auto k = rounded_to_f16(seeded_values(18, hd * n_head_kv * n_kv));
  const auto v = rounded_to_f16(seeded_values(19, hd * n_head_kv * n_kv));
  std::vector<float> mask(static_cast<size_t>(n_kv * n_q), 0.0f);
  for (int64_t i = 0; i < n_q; ++i) {
    mask[static_cast<size_t>(i * n_kv)] = -INFINITY;
    for (int64_t j = i + 3; j < n_kv; ++j) mask[static_cast<size_t>(i * n_kv + j)] = -INFINITY;
  }
  const double scale = 0.3;
  const ref::Vec expected = ref::gqa_attention(ref::to_double(q), ref::to_double(k), ref::to_double(v), n_q, n_kv,
                                               n_head, n_head_kv, hd, ref::to_double(mask), scale);
  {
    // Products that broadcast each key head over its query heads, in F32.
    Graph g;
    ggml_context* c = g.ctx();
    ggml_tensor* qh = ggml_cont(c, ggml_permute(c, g.input(GGML_TYPE_F32, {hd, n_head, n_q}, q), 0, 2, 1, 3));
    ggml_tensor* kh = ggml_cont(c, ggml_permute(c, g.input(GGML_TYPE_F32, {hd, n_head_kv, n_kv}, k), 0, 2, 1, 3));
    ggml_tensor* vt = ggml_cont(c, ggml_permute(c, g.input(GGML_TYPE_F32, {hd, n_head_kv, n_kv}, v), 1, 2, 0, 3));
    ggml_tensor* weights = ggml_soft_max_ext(c, ggml_mul_mat(c, kh, qh), g.input(GGML_TYPE_F32, {n_kv, n_q}, mask),
                                             static_cast<float>(scale), 0.0f);
    ggml_tensor* out = ggml_cont(c, ggml_permute(c, ggml_mul_mat(c, vt, weights), 0, 2, 1, 3));
    EXPECT_LT(ref::max_relative_error(g.compute(out), expected, 1.0), kF32Tolerance);
  }
  Graph g;
  ggml_context* c = g.ctx();
  ggml_tensor* qh = ggml_permute(c, g.input(GGML_TYPE_F32, {hd, n_head, n_q}, q), 0, 2, 1, 3);
  ggml_tensor* kh = ggml_permute(c, g.input(GGML_TYPE_F16, {hd, n_head_kv, n_kv}, k), 0, 2, 1, 3);
  ggml_tensor* vh = ggml_permute(c, g.input(GGML_TYPE_F16, {hd, n_head_kv, n_kv}, v), 0, 2, 1, 3);
  ggml_tensor* out = ggml_flash_attn_ext(c, qh, kh, vh, g.input(GGML_TYPE_F16, {n_kv, n_q}, mask),
                                         static_cast<float>(scale), 0, 0);
  ggml_flash_attn_ext_set_prec(out, GGML_PREC_F32);
  EXPECT_LT(ref::max_relative_error(g.compute(out), expected, 1.0), kF16Tolerance);
}

}  // namespace
}  // namespace zelcor::testkit
