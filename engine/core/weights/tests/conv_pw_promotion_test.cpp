#include "core/weights/conv_pw_promotion.h"

#include <ggml-alloc.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/backend/placement.h"
#include "core/weights/tests/log_capture.h"
#include "testkit/cpu_backend.h"
#include "testkit/gguf_fixture.h"

namespace zelcor {
namespace {

using weights_test::LogCapture;

// IEEE half to float, written out independently of ggml.
double half_to_double(uint16_t h) {
  const int sign = h >> 15 ? -1 : 1;
  const int exponent = (h >> 10) & 0x1F;
  const int mantissa = h & 0x3FF;
  if (exponent == 0) return sign * std::ldexp(mantissa, -24);
  return sign * std::ldexp(1024 + mantissa, exponent - 25);
}

// Two F16 weights and one F32 weight on the CPU backend, filled with seeded values.
class PromotionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ggml_init_params params{8 * ggml_tensor_overhead(), nullptr, true};
    ctx_ = ggml_init(params);
    pw1_ = ggml_new_tensor_2d(ctx_, GGML_TYPE_F16, 6, 4);
    ggml_set_name(pw1_, "conv.pw1.weight");
    pw2_ = ggml_new_tensor_3d(ctx_, GGML_TYPE_F16, 3, 2, 2);
    ggml_set_name(pw2_, "conv.pw2.weight");
    dw_ = ggml_new_tensor_1d(ctx_, GGML_TYPE_F32, 5);
    ggml_set_name(dw_, "conv.dw.weight");
    placement_.primary = zelcor::testkit::cpu_backend_init();
    placement_.primary_kind = ZELCOR_DEVICE_KIND_CPU;
    placement_.backends = {placement_.primary};
    buffer_ = ggml_backend_alloc_ctx_tensors(ctx_, placement_.primary);
    for (ggml_tensor* t : {pw1_, pw2_, dw_}) {
      const std::vector<uint8_t> data =
          testkit::encode_tensor_data(t->type, testkit::seeded_values(ggml_nelements(t), ggml_nelements(t)), t->ne[0]);
      ggml_backend_tensor_set(t, data.data(), 0, data.size());
    }
    model_pw1_ = pw1_;
    model_pw2_ = pw2_;
    model_dw_ = dw_;
  }
  void TearDown() override {
    if (new_buffer_ != nullptr) ggml_backend_buffer_free(new_buffer_);
    if (new_ctx_ != nullptr) ggml_free(new_ctx_);
    ggml_backend_buffer_free(buffer_);
    ggml_free(ctx_);
  }

  std::vector<ConvPwPromotion> entries() { return {{&model_pw1_, pw1_}, {&model_pw2_, pw2_}, {&model_dw_, dw_}}; }

  ggml_context* ctx_ = nullptr;
  ggml_backend_buffer_t buffer_ = nullptr;
  ggml_tensor *pw1_ = nullptr, *pw2_ = nullptr, *dw_ = nullptr;
  ggml_tensor *model_pw1_ = nullptr, *model_pw2_ = nullptr, *model_dw_ = nullptr;
  Placement placement_;
  ggml_context* new_ctx_ = nullptr;
  ggml_backend_buffer_t new_buffer_ = nullptr;
};

TEST_F(PromotionTest, OnTheCpuGivesEachF16WeightAnEqualF32Twin) {
  LogCapture log;
  ASSERT_EQ(promote_conv_pw_f16_to_f32(placement_, entries(), "conformer", &new_ctx_, &new_buffer_), 0);
  ASSERT_NE(new_ctx_, nullptr);
  ASSERT_NE(new_buffer_, nullptr);
  EXPECT_EQ(ggml_backend_buffer_get_usage(new_buffer_), GGML_BACKEND_BUFFER_USAGE_WEIGHTS);
  EXPECT_EQ(model_dw_, dw_);
  for (auto [slot, original] : {std::pair{model_pw1_, pw1_}, std::pair{model_pw2_, pw2_}}) {
    SCOPED_TRACE(ggml_get_name(original));
    ASSERT_NE(slot, original);
    EXPECT_EQ(slot->type, GGML_TYPE_F32);
    EXPECT_STREQ(ggml_get_name(slot), ggml_get_name(original));
    for (int d = 0; d < GGML_MAX_DIMS; ++d) EXPECT_EQ(slot->ne[d], original->ne[d]);
    const int64_t n = ggml_nelements(original);
    std::vector<uint16_t> halves(static_cast<size_t>(n));
    std::vector<float> promoted(static_cast<size_t>(n));
    ggml_backend_tensor_get(original, halves.data(), 0, halves.size() * 2);
    ggml_backend_tensor_get(slot, promoted.data(), 0, promoted.size() * 4);
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(promoted[i], half_to_double(halves[i])) << i;
  }
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"1 conformer: promoted 2 conv pointwise weights from F16 → F32 for CPU backend"});
}

TEST_F(PromotionTest, DoesNothingOffTheCpuOrWithoutF16Entries) {
  struct Case {
    const char* label;
    int32_t kind;
    bool with_f16;
  };
  for (const Case& c : {Case{"metal", ZELCOR_DEVICE_KIND_METAL, true}, Case{"vulkan", ZELCOR_DEVICE_KIND_VULKAN, true},
                        Case{"cpu, f32 only", ZELCOR_DEVICE_KIND_CPU, false}}) {
    SCOPED_TRACE(c.label);
    placement_.primary_kind = c.kind;
    std::vector<ConvPwPromotion> list = c.with_f16 ? entries() : std::vector<ConvPwPromotion>{{&model_dw_, dw_}};
    LogCapture log;
    EXPECT_EQ(promote_conv_pw_f16_to_f32(placement_, list, "conformer", &new_ctx_, &new_buffer_), 0);
    EXPECT_EQ(new_ctx_, nullptr);
    EXPECT_EQ(new_buffer_, nullptr);
    EXPECT_EQ(model_pw1_, pw1_);
    EXPECT_EQ(model_pw2_, pw2_);
    EXPECT_EQ(model_dw_, dw_);
    EXPECT_TRUE(log.lines.empty()) << log.all();
  }
}

// Options that promote on every device kind, from another source type, with their own words.
TEST_F(PromotionTest, OptionsChooseTheSourceTypeTheDeviceKindsAndTheLogWords) {
  PromotionOptions any_device;
  any_device.cpu_only = false;
  any_device.buffer_label = "conv F16->F32";
  any_device.skipped_label = "conv";
  any_device.promoted_label = "F16 conv weights to F32";
  placement_.primary_kind = ZELCOR_DEVICE_KIND_METAL;
  LogCapture log;
  ASSERT_EQ(promote_conv_pw_f16_to_f32(placement_, entries(), "arch", &new_ctx_, &new_buffer_, any_device), 0);
  EXPECT_EQ(model_pw1_->type, GGML_TYPE_F32);
  EXPECT_EQ(model_pw2_->type, GGML_TYPE_F32);
  EXPECT_EQ(model_dw_, dw_);
  EXPECT_EQ(log.lines, std::vector<std::string>{"1 arch: promoted 2 F16 conv weights to F32"});
}

// IEEE bfloat16 to float: the upper half of the float's bits.
float bf16_to_float(uint16_t h) {
  const uint32_t bits = static_cast<uint32_t>(h) << 16;
  float f = 0.0f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

TEST(BF16Promotion, GivesEachBF16WeightAnEqualF32TwinOnlyOnTheCpu) {
  ggml_init_params params{4 * ggml_tensor_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* bf16 = ggml_new_tensor_2d(ctx, GGML_TYPE_BF16, 8, 3);
  ggml_set_name(bf16, "ffn.gate.weight");
  ggml_tensor* f16 = ggml_new_tensor_1d(ctx, GGML_TYPE_F16, 4);
  Placement placement;
  placement.primary = testkit::cpu_backend_init();
  placement.backends = {placement.primary};
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, placement.primary);
  for (ggml_tensor* t : {bf16, f16}) {
    const std::vector<uint8_t> data =
        testkit::encode_tensor_data(t->type, testkit::seeded_values(5, ggml_nelements(t)), t->ne[0]);
    ggml_backend_tensor_set(t, data.data(), 0, data.size());
  }
  PromotionOptions bf16_linear;
  bf16_linear.source = GGML_TYPE_BF16;
  bf16_linear.buffer_label = "BF16→F32 linear";
  bf16_linear.skipped_label = "linear";
  bf16_linear.promoted_label = "BF16 linear weights to F32 for CPU backend";
  for (const int32_t kind : {ZELCOR_DEVICE_KIND_METAL, ZELCOR_DEVICE_KIND_CPU}) {
    SCOPED_TRACE(kind);
    placement.primary_kind = kind;
    ggml_tensor *bf16_slot = bf16, *f16_slot = f16;
    ggml_context* new_ctx = nullptr;
    ggml_backend_buffer_t new_buffer = nullptr;
    LogCapture log;
    ASSERT_EQ(promote_conv_pw_f16_to_f32(placement, {{&bf16_slot, bf16}, {&f16_slot, f16}}, "arch", &new_ctx,
                                         &new_buffer, bf16_linear),
              0);
    EXPECT_EQ(f16_slot, f16);
    if (kind != ZELCOR_DEVICE_KIND_CPU) {
      EXPECT_EQ(bf16_slot, bf16);
      EXPECT_EQ(new_ctx, nullptr);
      EXPECT_TRUE(log.lines.empty()) << log.all();
      continue;
    }
    ASSERT_NE(bf16_slot, bf16);
    EXPECT_EQ(bf16_slot->type, GGML_TYPE_F32);
    EXPECT_STREQ(ggml_get_name(bf16_slot), "ffn.gate.weight");
    EXPECT_EQ(bf16_slot->ne[0], 8);
    EXPECT_EQ(bf16_slot->ne[1], 3);
    std::vector<uint16_t> source(24);
    std::vector<float> promoted(24);
    ggml_backend_tensor_get(bf16, source.data(), 0, source.size() * 2);
    ggml_backend_tensor_get(bf16_slot, promoted.data(), 0, promoted.size() * 4);
    for (size_t i = 0; i < source.size(); ++i) EXPECT_EQ(promoted[i], bf16_to_float(source[i])) << i;
    EXPECT_EQ(log.lines, std::vector<std::string>{"1 arch: promoted 1 BF16 linear weights to F32 for CPU backend"});
    ggml_backend_buffer_free(new_buffer);
    ggml_free(new_ctx);
  }
  ggml_backend_buffer_free(buffer);
  ggml_free(ctx);
}

}  // namespace
}  // namespace zelcor
