// The weight preparation at load: the folded batch norms, the F16 and BF16 promotions (which keep
// every value) and the packed gate and up, on CPU and GPU-labelled placements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "canary_qwen_fixture.h"
#include "models/canary_qwen/canary_qwen_model.h"
#include "testkit/labelled_model.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::canary_qwen::test {
namespace {

using fixture::CanaryQwenFixtureSpec;
using testkit::LoadedModel;
using testkit::LogCapture;

const CanaryQwenModel& prepared_model(const LoadedModel& m) { return *static_cast<const CanaryQwenModel*>(m.model); }

std::vector<float> read_f32(const ggml_tensor* t) {
  std::vector<float> v(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, v.data(), 0, v.size() * sizeof(float));
  return v;
}

// The stored values of an F16 or BF16 tensor, decoded bit by bit without ggml.
std::vector<double> decoded_source(const ggml_tensor* t) {
  std::vector<uint16_t> bits(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, bits.data(), 0, bits.size() * sizeof(uint16_t));
  std::vector<double> out;
  for (uint16_t h : bits) {
    if (t->type == GGML_TYPE_BF16) {
      const uint32_t word = static_cast<uint32_t>(h) << 16;
      float f = 0.0f;
      std::memcpy(&f, &word, sizeof(f));
      out.push_back(f);
    } else {
      const int sign = h >> 15 ? -1 : 1, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
      out.push_back(exponent == 0 ? sign * std::ldexp(mantissa, -24) : sign * std::ldexp(1024 + mantissa, exponent - 25));
    }
  }
  return out;
}

// The slot holds an F32 twin of the file's tensor: same name and shape, the same values.
void expect_promoted_twin(const CanaryQwenModel& model, const ggml_tensor* slot, ggml_type source) {
  ASSERT_NE(slot, nullptr);
  const ggml_tensor* original = ggml_get_tensor(model.weights_ctx, ggml_get_name(slot));
  ASSERT_NE(original, nullptr) << ggml_get_name(slot);
  SCOPED_TRACE(ggml_get_name(original));
  ASSERT_NE(slot, original);
  EXPECT_EQ(original->type, source);
  EXPECT_EQ(slot->type, GGML_TYPE_F32);
  EXPECT_EQ(ggml_n_dims(slot), ggml_n_dims(original));
  for (int d = 0; d < GGML_MAX_DIMS; ++d) EXPECT_EQ(slot->ne[d], original->ne[d]);
  const std::vector<float> promoted = read_f32(slot);
  const std::vector<double> expected = decoded_source(original);
  ASSERT_EQ(promoted.size(), expected.size());
  for (size_t i = 0; i < promoted.size(); ++i) ASSERT_EQ(promoted[i], expected[i]) << i;
}

std::vector<std::string> promotion_lines(const LogCapture& log) {
  std::vector<std::string> lines;
  for (const std::string& l : log.lines())
    if (l.find("promot") != std::string::npos) lines.push_back(l);
  return lines;
}

TEST(CanaryQwenPrepare, FoldsTheBatchNormIntoScaleAndShiftOnTheCpu) {
  CanaryQwenFixtureSpec spec;
  const size_t d = spec.enc_d_model;
  spec.values = {{"enc.blocks.0.conv.bn.weight", std::vector<float>(d, 1.0f)},
                 {"enc.blocks.0.conv.bn.bias", std::vector<float>(d, 0.0f)},
                 {"enc.blocks.0.conv.bn.running_mean", std::vector<float>(d, 2.0f)},
                 {"enc.blocks.0.conv.bn.running_var", std::vector<float>(d, 0.0f)}};
  LoadedModel m(fixture::make_canary_qwen_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const CanaryQwenModel& model = prepared_model(m);
  const double scale = 1.0 / std::sqrt(1e-5);
  const ConformerWeights& first = model.weights.enc_blocks[0].layer;
  for (float v : read_f32(first.bn_scale)) EXPECT_NEAR(v, scale, scale * 1e-6);
  for (float v : read_f32(first.bn_shift)) EXPECT_NEAR(v, -2.0 * scale, scale * 2e-6);
  // A seeded layer: scale = w / sqrt(var + 1e-5), shift = b - mean x scale.
  const std::string p = "enc.blocks.1.conv.bn.";
  const auto w = fixture::fixture_tensor_values(spec, p + "weight"), b = fixture::fixture_tensor_values(spec, p + "bias"),
             mean = fixture::fixture_tensor_values(spec, p + "running_mean"),
             var = fixture::fixture_tensor_values(spec, p + "running_var");
  const ConformerWeights& second = model.weights.enc_blocks[1].layer;
  const std::vector<float> s = read_f32(second.bn_scale), t = read_f32(second.bn_shift);
  ASSERT_EQ(s.size(), d);
  for (size_t i = 0; i < d; ++i) {
    const double want = w[i] / std::sqrt(static_cast<double>(var[i]) + 1e-5);
    EXPECT_NEAR(s[i], want, 1e-6 * std::abs(want));
    EXPECT_NEAR(t[i], b[i] - mean[i] * want, 1e-5);
  }
  ggml_backend_t cpu = model.backends.back();
  EXPECT_EQ(ggml_backend_buffer_get_type(first.bn_scale->buffer), ggml_backend_get_default_buffer_type(cpu));
}

// Every F16 pointwise and depthwise kernel of the layers gets an F32 twin on any device kind; the
// subsampling's kernels stay F16. BF16 matrices become F32 only on a CPU placement.
struct PromotionCase {
  const char* name;
  int32_t device_kind;  // 0: the plain CPU
  bool bf16_promoted;
};

class Promotions : public ::testing::TestWithParam<PromotionCase> {};

TEST_P(Promotions, KeepTheValuesAndLogTheCounts) {
  const PromotionCase& c = GetParam();
  CanaryQwenFixtureSpec spec;
  spec.conv_type = GGML_TYPE_F16;
  spec.pointwise_type = GGML_TYPE_F16;
  spec.matrix_type = GGML_TYPE_BF16;
  LogCapture log;
  testkit::LabelledModel labelled(fixture::make_canary_qwen_fixture(spec), c.device_kind);
  const LoadedModel& m = labelled.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const CanaryQwenModel& model = prepared_model(m);
  EXPECT_EQ(model.primary_kind, c.device_kind != 0 ? c.device_kind : ZELCOR_DEVICE_KIND_CPU);
  for (const FastConformerBlock& b : model.weights.enc_blocks) {
    expect_promoted_twin(model, b.layer.pw1_w, GGML_TYPE_F16);
    expect_promoted_twin(model, b.layer.dw_w, GGML_TYPE_F16);
    expect_promoted_twin(model, b.layer.pw2_w, GGML_TYPE_F16);
  }
  EXPECT_EQ(model.weights.pre_encode.conv0_w->type, GGML_TYPE_F16);
  EXPECT_EQ(model.weights.pre_encode.conv3_w->type, GGML_TYPE_F16);

  const CanaryQwenWeights& w = model.weights;
  std::vector<const ggml_tensor*> matrices = {w.pre_encode.out_w, w.proj_w, w.decoder.token_embd};
  for (const FastConformerBlock& b : w.enc_blocks) {
    const ConformerWeights& l = b.layer;
    matrices.insert(matrices.end(), {l.ff1_w1, l.ff1_w2, l.q_w, l.k_w, l.v_w, l.out_w, l.pos_w, l.ff2_w1, l.ff2_w2});
  }
  for (const DecoderLayerWeights& l : w.decoder.layers)
    matrices.insert(matrices.end(), {l.wq, l.wk, l.wv, l.wo, l.gate, l.up, l.down});
  ASSERT_EQ(matrices.size(), 35u);
  for (const ggml_tensor* t : matrices) {
    if (c.bf16_promoted) {
      expect_promoted_twin(model, t, GGML_TYPE_BF16);
    } else {
      EXPECT_EQ(t, ggml_get_tensor(model.weights_ctx, ggml_get_name(t)));
      EXPECT_EQ(t->type, GGML_TYPE_BF16);
    }
  }
  std::vector<std::string> expected = {"canary_qwen: promoted 6 F16 conv weights to F32"};
  if (c.bf16_promoted) expected.push_back("canary_qwen: promoted 35 BF16 linear weights to F32 for CPU backend");
  EXPECT_EQ(promotion_lines(log), expected);

  // The packed gate and up: the gate's rows, then the up's, in the (promoted) gate's type.
  for (const DecoderLayerWeights& l : w.decoder.layers) {
    ASSERT_NE(l.gate_up, nullptr);
    EXPECT_EQ(l.gate_up->type, c.bf16_promoted ? GGML_TYPE_F32 : GGML_TYPE_BF16);
    EXPECT_EQ(l.gate_up->ne[0], spec.hidden_size);
    EXPECT_EQ(l.gate_up->ne[1], 2 * spec.intermediate_size);
    if (!c.bf16_promoted) continue;
    std::vector<double> expected_rows = decoded_source(ggml_get_tensor(model.weights_ctx, ggml_get_name(l.gate)));
    const std::vector<double> up = decoded_source(ggml_get_tensor(model.weights_ctx, ggml_get_name(l.up)));
    expected_rows.insert(expected_rows.end(), up.begin(), up.end());
    const std::vector<float> packed = read_f32(l.gate_up);
    ASSERT_EQ(packed.size(), expected_rows.size());
    for (size_t i = 0; i < packed.size(); ++i) ASSERT_EQ(packed[i], expected_rows[i]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, Promotions,
                         ::testing::Values(PromotionCase{"cpu", 0, true},
                                           PromotionCase{"metal", ZELCOR_DEVICE_KIND_METAL, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An all-F32 file promotes nothing and says nothing about it; its packed weights are F32.
TEST(CanaryQwenPrepare, AllF32FilePromotesNothing) {
  LogCapture log;
  LoadedModel m(fixture::make_canary_qwen_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const CanaryQwenModel& model = prepared_model(m);
  EXPECT_EQ(model.f16_ctx, nullptr);
  EXPECT_EQ(model.f16_buffer, nullptr);
  EXPECT_EQ(model.bf16_ctx, nullptr);
  EXPECT_EQ(model.bf16_buffer, nullptr);
  EXPECT_TRUE(promotion_lines(log).empty());
  for (const DecoderLayerWeights& l : model.weights.decoder.layers) EXPECT_EQ(l.gate_up->type, GGML_TYPE_F32);
  const std::vector<float> packed = read_f32(model.weights.decoder.layers[0].gate_up);
  const std::vector<float> gate = read_f32(model.weights.decoder.layers[0].gate);
  const std::vector<float> up = read_f32(model.weights.decoder.layers[0].up);
  EXPECT_TRUE(std::equal(gate.begin(), gate.end(), packed.begin()));
  EXPECT_TRUE(std::equal(up.begin(), up.end(), packed.begin() + static_cast<std::ptrdiff_t>(gate.size())));
}

// The catalogue's other matrix types are used as stored: nothing is promoted, and the packed gate
// and up hold the stored bytes of both.
TEST(CanaryQwenPrepare, OtherMatrixTypesAreKeptAsStored) {
  struct Case {
    ggml_type type;
    uint32_t width;  // a K-quant row holds 256 values
  };
  for (const Case& c : {Case{GGML_TYPE_F16, 32}, Case{GGML_TYPE_Q8_0, 32}, Case{GGML_TYPE_Q4_K, 256},
                        Case{GGML_TYPE_Q5_K, 256}, Case{GGML_TYPE_Q6_K, 256}}) {
    SCOPED_TRACE(ggml_type_name(c.type));
    CanaryQwenFixtureSpec spec;
    spec.matrix_type = c.type;
    spec.hidden_size = c.width;
    spec.intermediate_size = c.width;
    spec.head_dim = c.width / spec.dec_n_heads;
    spec.dec_n_layers = 1;
    LogCapture log;
    LoadedModel m(fixture::make_canary_qwen_fixture(spec));
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    const CanaryQwenModel& model = prepared_model(m);
    EXPECT_TRUE(promotion_lines(log).empty());
    const DecoderLayerWeights& l = model.weights.decoder.layers[0];
    for (const ggml_tensor* t : {model.weights.decoder.token_embd, l.wq, l.wk, l.wv, l.wo, l.gate, l.up, l.down}) {
      EXPECT_EQ(t->type, c.type) << ggml_get_name(t);
      EXPECT_EQ(t, ggml_get_tensor(model.weights_ctx, ggml_get_name(t)));
    }
    ASSERT_EQ(l.gate_up->type, c.type);
    std::vector<uint8_t> packed(ggml_nbytes(l.gate_up)), expected(ggml_nbytes(l.gate));
    ggml_backend_tensor_get(l.gate_up, packed.data(), 0, packed.size());
    ggml_backend_tensor_get(l.gate, expected.data(), 0, expected.size());
    std::vector<uint8_t> up(ggml_nbytes(l.up));
    ggml_backend_tensor_get(l.up, up.data(), 0, up.size());
    expected.insert(expected.end(), up.begin(), up.end());
    EXPECT_EQ(packed, expected);
  }
}

// Without encoder layers there is nothing to fold or promote among the layers' kernels.
TEST(CanaryQwenPrepare, NoEncoderLayersSkipFoldingAndConvPromotion) {
  CanaryQwenFixtureSpec spec;
  spec.enc_n_layers = 0;
  spec.pointwise_type = GGML_TYPE_F16;
  LogCapture log;
  LoadedModel m(fixture::make_canary_qwen_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const CanaryQwenModel& model = prepared_model(m);
  EXPECT_TRUE(model.weights.enc_blocks.empty());
  EXPECT_EQ(model.bn_ctx, nullptr);
  EXPECT_EQ(model.bn_buffer, nullptr);
  EXPECT_EQ(model.f16_ctx, nullptr);
  EXPECT_TRUE(promotion_lines(log).empty());
}

}  // namespace
}  // namespace zelcor::canary_qwen::test
