// Host float copies of head tensors: element types, backend buffers, and which head is copied.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "log_capture.h"
#include "models/gigaam/decode/gigaam_decode.h"
#include "testkit/cpu_backend.h"

namespace zelcor::gigaam::test {
namespace {

std::vector<float> ramp(size_t n, float step) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (static_cast<float>(i) - static_cast<float>(n) / 2.0f) * step;
  return v;
}

// A ggml context that holds its tensors' data.
class HostContext {
 public:
  HostContext() : ctx_(ggml_init({16 * 1024 * 1024, nullptr, false})) {}
  ~HostContext() { ggml_free(ctx_); }
  HostContext(const HostContext&) = delete;
  HostContext& operator=(const HostContext&) = delete;

  // A tensor of `type` [n0, n1] holding `values` (converted or quantised from float).
  ggml_tensor* tensor(const char* name, ggml_type type, int64_t n0, int64_t n1,
                      const std::vector<float>& values) {
    ggml_tensor* t = ggml_new_tensor_2d(ctx_, type, n0, n1);
    ggml_set_name(t, name);
    if (type == GGML_TYPE_F32) {
      std::copy(values.begin(), values.end(), static_cast<float*>(t->data));
    } else if (type == GGML_TYPE_F16) {
      ggml_fp32_to_fp16_row(values.data(), static_cast<ggml_fp16_t*>(t->data), ggml_nelements(t));
    } else {
      ggml_quantize_chunk(type, values.data(), t->data, 0, n1, n0, nullptr);
    }
    return t;
  }

  ggml_context* get() const { return ctx_; }

 private:
  ggml_context* ctx_;
};

void expect_close(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << i;
}

struct TypeCase {
  const char* name;
  ggml_type type;
  float tolerance;
};

class TensorToHostTest : public testing::TestWithParam<TypeCase> {};

TEST_P(TensorToHostTest, ConvertsToFloat) {
  HostContext ctx;
  const std::vector<float> values = ramp(64 * 3, 0.01f);
  const ggml_tensor* t = ctx.tensor("w", GetParam().type, 64, 3, values);
  std::vector<float> out{1.0f};
  tensor_to_host_f32(t, out);
  expect_close(out, values, GetParam().tolerance);
}

// F16 keeps these values to three decimals; Q8_0 keeps each within one step of the largest block scale.
INSTANTIATE_TEST_SUITE_P(Types, TensorToHostTest,
                         testing::Values(TypeCase{"f32", GGML_TYPE_F32, 0.0f},
                                         TypeCase{"f16", GGML_TYPE_F16, 1e-3f},
                                         TypeCase{"q8_0", GGML_TYPE_Q8_0, 0.96f / 127.0f}),
                         [](const testing::TestParamInfo<TypeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TensorToHostTest, ReadsThroughBackendBuffer) {
  ggml_backend_t backend = zelcor::testkit::cpu_backend_init();
  ggml_context* ctx = ggml_init({4 * ggml_tensor_overhead(), nullptr, true});
  ggml_tensor* t = ggml_new_tensor_2d(ctx, GGML_TYPE_F16, 8, 2);
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
  ASSERT_NE(buffer, nullptr);
  const std::vector<float> values = ramp(16, 0.25f);
  std::vector<ggml_fp16_t> halves(16);
  ggml_fp32_to_fp16_row(values.data(), halves.data(), 16);
  ggml_backend_tensor_set(t, halves.data(), 0, halves.size() * sizeof(ggml_fp16_t));

  std::vector<float> out;
  tensor_to_host_f32(t, out);
  EXPECT_EQ(out, values);
  ggml_backend_buffer_free(buffer);
  ggml_free(ctx);
  ggml_backend_free(backend);
}

TEST(TensorToHostTest, MissingOrUnconvertibleLeavesEmpty) {
  HostContext ctx;
  ggml_tensor* ints = ggml_new_tensor_1d(ctx.get(), GGML_TYPE_I32, 4);
  ggml_set_name(ints, "pred.embed.weight");
  LogCapture log;
  std::vector<float> out{1.0f, 2.0f};
  tensor_to_host_f32(nullptr, out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(log.lines.empty());
  out = {1.0f};
  tensor_to_host_f32(ints, out);
  EXPECT_TRUE(out.empty());
  EXPECT_THAT(log.lines, testing::ElementsAre(
                             "3 gigaam decoder: tensor \"pred.embed.weight\" type i32 has no to_float"));
}

// Every head tensor with its own values, so a copy into the wrong vector shows.
struct BothHeads {
  HostContext ctx;
  GigaamHeadTensors tensors;
  std::vector<float> embed = ramp(4 * 3, 0.5f), wx = ramp(3 * 12, 0.25f), wh = ramp(3 * 12, -0.25f),
                     lstm_b = ramp(12, 1.0f), wx1 = ramp(3 * 12, 2.0f), enc_w = ramp(2 * 5, 0.125f),
                     enc_b = ramp(5, 3.0f), pred_w = ramp(3 * 5, -0.5f), pred_b = ramp(5, -3.0f),
                     out_w = ramp(5 * 4, 0.75f), out_b = ramp(4, 4.0f), ctc_w = ramp(2 * 6, -1.0f),
                     ctc_b = ramp(6, 5.0f);

  BothHeads() {
    tensors.pred_embed = ctx.tensor("pred.embed.weight", GGML_TYPE_F16, 3, 4, embed);
    tensors.lstm = {{ctx.tensor("pred.lstm.0.Wx", GGML_TYPE_F32, 3, 12, wx),
                     ctx.tensor("pred.lstm.0.Wh", GGML_TYPE_F16, 3, 12, wh),
                     ctx.tensor("pred.lstm.0.bias", GGML_TYPE_F32, 12, 1, lstm_b)},
                    {ctx.tensor("pred.lstm.1.Wx", GGML_TYPE_F32, 3, 12, wx1), nullptr, nullptr}};
    tensors.joint_enc_w = ctx.tensor("joint.enc.weight", GGML_TYPE_F32, 2, 5, enc_w);
    tensors.joint_enc_b = ctx.tensor("joint.enc.bias", GGML_TYPE_F32, 5, 1, enc_b);
    tensors.joint_pred_w = ctx.tensor("joint.pred.weight", GGML_TYPE_F16, 3, 5, pred_w);
    tensors.joint_pred_b = ctx.tensor("joint.pred.bias", GGML_TYPE_F32, 5, 1, pred_b);
    tensors.joint_out_w = ctx.tensor("joint.out.weight", GGML_TYPE_F32, 5, 4, out_w);
    tensors.joint_out_b = ctx.tensor("joint.out.bias", GGML_TYPE_F32, 4, 1, out_b);
    tensors.ctc_w = ctx.tensor("head.ctc.weight", GGML_TYPE_F16, 2, 6, ctc_w);
    tensors.ctc_b = ctx.tensor("head.ctc.bias", GGML_TYPE_F32, 6, 1, ctc_b);
  }
};

TEST(CopyDecoderWeightsTest, TransducerCopiesOnlyItsHead) {
  BothHeads heads;
  GigaamHeadDims dims;
  dims.head_kind = kGigaamHeadRnnt;
  GigaamHostDecoder host;
  host.ctc_b = {9.0f};
  ASSERT_EQ(copy_gigaam_decoder_weights(heads.tensors, dims, host), 0);
  EXPECT_EQ(host.pred_embed, heads.embed);
  ASSERT_EQ(host.lstm.size(), 2u);
  EXPECT_EQ(host.lstm[0].wx, heads.wx);
  EXPECT_EQ(host.lstm[0].wh, heads.wh);
  EXPECT_EQ(host.lstm[0].bias, heads.lstm_b);
  EXPECT_EQ(host.lstm[1].wx, heads.wx1);
  EXPECT_TRUE(host.lstm[1].wh.empty());
  EXPECT_EQ(host.joint_enc_w, heads.enc_w);
  EXPECT_EQ(host.joint_enc_b, heads.enc_b);
  EXPECT_EQ(host.joint_pred_w, heads.pred_w);
  EXPECT_EQ(host.joint_pred_b, heads.pred_b);
  EXPECT_EQ(host.joint_out_w, heads.out_w);
  EXPECT_EQ(host.joint_out_b, heads.out_b);
  // Dims of no size: nothing to check the embedding and the output weight against.
  EXPECT_TRUE(host.embed_gates.empty());
  EXPECT_TRUE(host.joint_out_wt.empty());
  EXPECT_TRUE(host.ctc_w.empty());
  EXPECT_TRUE(host.ctc_b.empty());
}

GigaamHeadDims both_heads_rnnt_dims() {
  GigaamHeadDims dims;
  dims.head_kind = kGigaamHeadRnnt;
  dims.d_model = 2;
  dims.pred_hidden = 3;
  dims.pred_n_layers = 2;
  dims.joint_hidden = 5;
  dims.joint_num_classes = 4;
  return dims;
}

// Row v of the embedding gates is layer 0's bias + Wx·(embedding row v), from the copied floats.
TEST(CopyDecoderWeightsTest, TransducerFillsEmbeddingGates) {
  BothHeads heads;
  GigaamHostDecoder host;
  ASSERT_EQ(copy_gigaam_decoder_weights(heads.tensors, both_heads_rnnt_dims(), host), 0);
  ASSERT_EQ(host.embed_gates.size(), 4u * 12u);
  for (size_t v = 0; v < 4; ++v) {
    for (size_t g = 0; g < 12; ++g) {
      double expected = host.lstm[0].bias[g];
      for (size_t k = 0; k < 3; ++k) {
        expected += static_cast<double>(host.lstm[0].wx[g * 3 + k]) * host.pred_embed[v * 3 + k];
      }
      EXPECT_NEAR(host.embed_gates[v * 12 + g], expected, 1e-5) << v << "," << g;
    }
  }
}

TEST(CopyDecoderWeightsTest, TransducerFillsTransposedJointOutput) {
  BothHeads heads;
  GigaamHostDecoder host;
  ASSERT_EQ(copy_gigaam_decoder_weights(heads.tensors, both_heads_rnnt_dims(), host), 0);
  ASSERT_EQ(host.joint_out_wt.size(), 5u * 4u);
  for (size_t v = 0; v < 4; ++v) {
    for (size_t k = 0; k < 5; ++k)
      EXPECT_EQ(host.joint_out_wt[k * 4 + v], heads.out_w[v * 5 + k]) << v << "," << k;
  }

  GigaamHeadDims other_classes = both_heads_rnnt_dims();
  other_classes.joint_num_classes = 5;
  fill_gigaam_joint_out_transposed(host, other_classes);
  EXPECT_TRUE(host.joint_out_wt.empty());
}

struct GatesShapeCase {
  const char* name;
  void (*damage)(GigaamHostDecoder&, GigaamHeadDims&);
};

class EmbedGatesShapeTest : public testing::TestWithParam<GatesShapeCase> {};

TEST_P(EmbedGatesShapeTest, LeftEmptyWhenTheShapesDiffer) {
  BothHeads heads;
  GigaamHeadDims dims = both_heads_rnnt_dims();
  GigaamHostDecoder host;
  ASSERT_EQ(copy_gigaam_decoder_weights(heads.tensors, dims, host), 0);
  GetParam().damage(host, dims);
  fill_gigaam_embed_gates(host, dims);
  EXPECT_TRUE(host.embed_gates.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmbedGatesShapeTest,
    testing::Values(
        GatesShapeCase{"vocabulary", [](GigaamHostDecoder&, GigaamHeadDims& d) { d.joint_num_classes = 5; }},
        GatesShapeCase{"hidden", [](GigaamHostDecoder&, GigaamHeadDims& d) { d.pred_hidden = 2; }},
        GatesShapeCase{"no_layer", [](GigaamHostDecoder& h, GigaamHeadDims&) { h.lstm.clear(); }},
        GatesShapeCase{"wx", [](GigaamHostDecoder& h, GigaamHeadDims&) { h.lstm[0].wx.pop_back(); }},
        GatesShapeCase{"bias", [](GigaamHostDecoder& h, GigaamHeadDims&) { h.lstm[0].bias.clear(); }}),
    [](const testing::TestParamInfo<GatesShapeCase>& info) { return std::string(info.param.name); });

TEST(CopyDecoderWeightsTest, CtcCopiesOnlyItsHead) {
  BothHeads heads;
  GigaamHeadDims dims;
  dims.head_kind = kGigaamHeadCtc;
  GigaamHostDecoder host;
  host.joint_out_b = {9.0f};
  ASSERT_EQ(copy_gigaam_decoder_weights(heads.tensors, dims, host), 0);
  EXPECT_EQ(host.ctc_w, heads.ctc_w);
  EXPECT_EQ(host.ctc_b, heads.ctc_b);
  EXPECT_TRUE(host.pred_embed.empty());
  EXPECT_TRUE(host.lstm.empty());
  EXPECT_TRUE(host.joint_enc_w.empty());
  EXPECT_TRUE(host.joint_out_b.empty());
}

}  // namespace
}  // namespace zelcor::gigaam::test
