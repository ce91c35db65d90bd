// The pure rules of encoder-decoder decoding: budget, context, capacity, frame counts, the step
// path choice and the host masks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/encdec/enc_dec_batch.h"
#include "core/encdec/enc_dec_graphs.h"
#include "core/encdec/enc_dec_limits.h"
#include "zelcor.h"

namespace zelcor {
namespace {

TEST(DecodeLimits, BudgetContextAndCapacity) {
  // 3 s of audio: 38 frames of 80 ms give 36 tokens, raised to 512.
  EXPECT_EQ(enc_dec_budget(80.0, 38), 36);
  EXPECT_EQ(enc_dec_max_new(36, 1024, 10), 512);
  EXPECT_EQ(enc_dec_kv_capacity(10 + 512, 1024), 1024);
  // Unknown frame duration: the frame count.
  EXPECT_EQ(enc_dec_budget(0.0, 38), 38);
  // The context caps the new tokens.
  EXPECT_EQ(enc_dec_max_new(36, 64, 10), 54);
  EXPECT_EQ(enc_dec_max_new(900, 4096, 10), 900);
  EXPECT_EQ(enc_dec_kv_capacity(1025, 4096), 2048);
  EXPECT_EQ(enc_dec_kv_capacity(3000, 8192), 4096);
  EXPECT_EQ(enc_dec_kv_capacity(3000, 2500), 2500);
  EXPECT_EQ(enc_dec_kv_capacity(64, 64), 64);
  struct Ctx {
    int32_t session, positions, expected;
  };
  for (const Ctx c : {Ctx{0, 64, 64}, Ctx{20, 64, 20}, Ctx{64, 64, 64}, Ctx{100, 64, 64}, Ctx{-3, 64, 64},
                      Ctx{0, 0, 1024}, Ctx{2000, 0, 1024}})
    EXPECT_EQ(enc_dec_n_ctx(c.session, c.positions), c.expected) << c.session << " " << c.positions;
  struct Sub {
    int32_t frames, factor, expected;
  };
  for (const Sub c : {Sub{100, 8, 13}, Sub{96, 8, 12}, Sub{100, 6, 16}, Sub{100, 1, 100}, Sub{1, 8, 1}})
    EXPECT_EQ(enc_dec_subsampled_frames(c.frames, c.factor), c.expected) << c.frames << "/" << c.factor;
  EXPECT_FALSE(enc_dec_fixed_step_path(ZELCOR_DEVICE_KIND_CPU));
  EXPECT_FALSE(enc_dec_fixed_step_path(ZELCOR_DEVICE_KIND_ACCEL));
  EXPECT_FALSE(enc_dec_fixed_step_path(ZELCOR_DEVICE_KIND_NONE));
  EXPECT_TRUE(enc_dec_fixed_step_path(ZELCOR_DEVICE_KIND_VULKAN));
  EXPECT_TRUE(enc_dec_fixed_step_path(ZELCOR_DEVICE_KIND_METAL));
}

TEST(CrossMask, OpensEachUtterancesOwnFramesAndOneForAFailedOne) {
  std::vector<EncDecEncoded> u(3);
  u[0].ok = true;
  u[0].T_enc = 4;
  u[1].ok = false;
  u[1].T_enc = 0;
  u[2].ok = true;
  u[2].T_enc = 2;
  const std::vector<ggml_fp16_t> mask = enc_dec_cross_mask(u, 4);
  ASSERT_EQ(mask.size(), 12u);
  const std::vector<int> open = {1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0, 0};
  for (size_t i = 0; i < mask.size(); ++i) {
    const float v = ggml_fp16_to_fp32(mask[i]);
    EXPECT_EQ(v == 0.0f, open[i] == 1) << i;
    if (open[i] == 0) {
      EXPECT_TRUE(std::isinf(v) && v < 0) << i;
    }
  }
}

TEST(CausalMask, OpensEachRowUpToItsOwnPosition) {
  const std::vector<float> m = causal_mask_values(3, 2);
  ASSERT_EQ(m.size(), 15u);
  const std::vector<float> want = {0, 0, 0, -1e9f, -1e9f, 0, 0, 0, 0, -1e9f, 0, 0, 0, 0, 0};
  EXPECT_EQ(m, want);
}

}  // namespace
}  // namespace zelcor
