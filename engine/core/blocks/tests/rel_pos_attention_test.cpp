// Relative-position attention against a double-precision reference that indexes the position
// rows by relative offset: offline, rectangular (cached keys), limited context, masks, flash.
#include "core/blocks/rel_pos_attention.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "conformer_fixture.h"

namespace zelcor {
namespace {

using blocks_test::ConformerFixture;
using blocks_test::CpuGraph;
using blocks_test::sequence;
using blocks_test::sequence_f;
using testkit::seeded_values;
namespace bref = blocks_test::ref;
namespace tref = testkit::ref;

constexpr int64_t kWidth = ConformerFixture::kModel;
constexpr double kAttentionF32Tolerance = 1e-5;
constexpr double kAttentionF16Tolerance = 1e-2;

struct AttentionCase {
  std::string name;
  int64_t t_q, t_cache, batch;
  int left, right;
  bool flash;
  int mask_mode;  // 1: att_mask added (context limit ignored)
  bool bias_mask;
  ggml_type type = GGML_TYPE_F32;
};

class RelPosAttentionTest : public ::testing::TestWithParam<AttentionCase> {};

TEST_P(RelPosAttentionTest, MatchesReference) {
  const AttentionCase p = GetParam();
  const int64_t t_kv = p.t_cache + p.t_q;
  const bool limited = p.left >= 0 && p.right >= 0 && p.mask_mode != 1;
  const int64_t rows = limited ? p.left + p.right + 1 : p.t_q + t_kv - 1;
  CpuGraph g;
  ConformerFixture fx(g, p.type);
  ConformerOptions o = fx.options();
  o.use_flash = p.flash;
  o.att_context_left = p.left;
  o.att_context_right = p.right;
  o.att_mask_mode = p.mask_mode;
  const auto kv = seeded_values(1, kWidth * t_kv * p.batch);
  const auto pos = seeded_values(2, kWidth * rows);
  // Masks: the last key is closed to every query of sequence 1; a small bias everywhere.
  std::vector<float> mask(t_kv * p.t_q * p.batch, 0.0f),
      bias = seeded_values(3, t_kv * p.t_q * p.batch, 0.5f);
  if (p.batch > 1)
    for (int64_t i = 0; i < p.t_q; ++i) mask[(p.t_q + i) * t_kv + t_kv - 1] = -INFINITY;
  if (p.mask_mode == 1) o.att_mask = g.tensor(GGML_TYPE_F32, {t_kv, p.t_q, 1, p.batch}, mask);
  if (p.bias_mask) o.att_bias_mask = g.tensor(GGML_TYPE_F32, {t_kv, p.t_q, 1, p.batch}, bias);

  ggml_tensor* kv_in = g.tensor(GGML_TYPE_F32, {kWidth, t_kv, p.batch}, kv);
  ggml_tensor* q_in = nullptr;
  std::vector<float> q(kWidth * p.t_q * p.batch);
  for (int64_t b = 0; b < p.batch; ++b)
    std::copy(kv.begin() + (b * t_kv + p.t_cache) * kWidth, kv.begin() + (b + 1) * t_kv * kWidth,
              q.begin() + b * p.t_q * kWidth);
  if (p.t_cache > 0) q_in = g.tensor(GGML_TYPE_F32, {kWidth, p.t_q, p.batch}, q);
  ggml_tensor* out = conformer::rel_pos_mhsa(g.ctx(), kv_in, g.tensor(GGML_TYPE_F32, {kWidth, rows}, pos), fx.w, o,
                                             q_in, nullptr, nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->ne[0], kWidth);
  ASSERT_EQ(out->ne[1], p.t_q);
  ASSERT_EQ(out->ne[2], p.batch);
  const auto actual = g.compute(out);

  bref::Attention a = fx.att;
  if (limited) {
    a.context_left = p.left;
    a.context_right = p.right;
  }
  const double tolerance = p.flash || p.type == GGML_TYPE_F16 ? kAttentionF16Tolerance : kAttentionF32Tolerance;
  for (int64_t b = 0; b < p.batch; ++b) {
    bref::Vec m(static_cast<size_t>(t_kv * p.t_q), 0.0);
    for (size_t i = 0; i < m.size(); ++i) {
      if (p.mask_mode == 1) m[i] += mask[b * m.size() + i];
      if (p.bias_mask) m[i] += bias[b * m.size() + i];
    }
    const auto expected = bref::rel_pos_attention(sequence(q, kWidth, p.t_q, b), p.t_q, sequence(kv, kWidth, t_kv, b),
                                                  t_kv, tref::to_double(pos), rows, a, m);
    EXPECT_LT(tref::max_relative_error(sequence_f(actual, kWidth, p.t_q, b), expected, 1.0), tolerance)
        << "sequence " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelPosAttentionTest,
    ::testing::Values(
        // Offline self-attention over T frames takes 2T - 1 position rows.
        AttentionCase{"offline_plain", 7, 0, 2, -1, -1, false, 0, false},
        AttentionCase{"offline_single_frame", 1, 0, 1, -1, -1, false, 0, false},
        AttentionCase{"offline_flash_per_head", 7, 0, 2, -1, -1, true, 0, false},
        AttentionCase{"offline_flash_masked", 9, 0, 2, -1, -1, true, 1, true},
        AttentionCase{"offline_f16_weights", 6, 0, 1, -1, -1, false, 0, false, GGML_TYPE_F16},
        AttentionCase{"offline_f16_weights_flash", 6, 0, 2, -1, -1, true, 0, false, GGML_TYPE_F16},
        // Limited context: widened on both sides, cut at the front when L > T - 1.
        AttentionCase{"limited_l2_r0", 5, 0, 2, 2, 0, false, 0, false},
        AttentionCase{"limited_l1_r2", 6, 0, 1, 1, 2, false, 0, true},
        AttentionCase{"limited_l6_r0_cut", 5, 0, 1, 6, 0, false, 0, false},
        AttentionCase{"limited_l2_r9_cut", 5, 0, 2, 2, 9, false, 0, false},
        AttentionCase{"limited_flash", 7, 0, 2, 2, 1, true, 0, false},
        AttentionCase{"mask_mode_ignores_limit", 5, 0, 2, 2, 0, false, 1, false},
        // Rectangular: 4 new queries over 10 cached plus 4 new keys take 17 rows.
        AttentionCase{"rectangular_17_rows", 4, 10, 2, -1, -1, false, 0, false},
        AttentionCase{"rectangular_masked_flash_requested", 3, 5, 2, -1, -1, true, 1, true}),
    [](const ::testing::TestParamInfo<AttentionCase>& info) { return info.param.name; });

ggml_tensor* build_rectangular(CpuGraph& g, ConformerFixture& fx, int64_t rows) {
  ggml_tensor* kv = g.tensor(GGML_TYPE_F32, {kWidth, 14, 1}, seeded_values(1, kWidth * 14));
  ggml_tensor* q = g.tensor(GGML_TYPE_F32, {kWidth, 4, 1}, seeded_values(2, kWidth * 4));
  ggml_tensor* pos = g.tensor(GGML_TYPE_F32, {kWidth, rows}, seeded_values(3, kWidth * rows));
  return conformer::rel_pos_mhsa(g.ctx(), kv, pos, fx.w, fx.options(), q, nullptr, nullptr);
}

TEST(RelPosAttentionRefusalTest, RectangularWithSixteenRowsIsRefusedOnStderr) {
  CpuGraph g;
  ConformerFixture fx(g);
  EXPECT_NE(build_rectangular(g, fx, 17), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(build_rectangular(g, fx, 16), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "conformer rel_pos_mhsa: rectangular pos_emb length 16 != T_q + T_kv - 1 = 17\n");
}

// Fewer rows than the shift reads would mix neighbouring rows of the scores.
TEST(RelPosAttentionRefusalTest, TooFewRowsForSelfAttentionAreRefused) {
  CpuGraph g;
  ConformerFixture fx(g);
  ConformerOptions o = fx.options();
  ggml_tensor* x = g.tensor(GGML_TYPE_F32, {kWidth, 6, 1}, seeded_values(1, kWidth * 6));
  testing::internal::CaptureStderr();
  EXPECT_EQ(conformer::rel_pos_mhsa(g.ctx(), x, g.tensor(GGML_TYPE_F32, {kWidth, 10}, seeded_values(2, kWidth * 10)),
                                    fx.w, o, nullptr, nullptr, nullptr),
            nullptr);
  o.att_context_left = 2;
  o.att_context_right = 0;
  EXPECT_EQ(conformer::rel_pos_mhsa(g.ctx(), x, g.tensor(GGML_TYPE_F32, {kWidth, 2}, seeded_values(3, kWidth * 2)),
                                    fx.w, o, nullptr, nullptr, nullptr),
            nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("pos_emb length 10 does not cover T_q + T_kv - 1 = 11"), std::string::npos) << err;
  EXPECT_NE(err.find("pos_emb length 2 does not cover"), std::string::npos) << err;
}

// With L = 2, R = 0 on 5 frames, query i sees keys i-2 .. i only: changing one input frame
// changes exactly the outputs of the queries that see it.
TEST(RelPosAttentionContextTest, QueryOnlySeesKeysTwoBackToItself) {
  const int64_t t = 5;
  auto run = [&](int64_t changed_frame) {
    CpuGraph g;
    ConformerFixture fx(g);
    ConformerOptions o = fx.options();
    o.att_context_left = 2;
    o.att_context_right = 0;
    auto x = seeded_values(1, kWidth * t);
    if (changed_frame >= 0)
      for (int64_t e = 0; e < kWidth; ++e) x[changed_frame * kWidth + e] += 0.75f;
    return g.compute(conformer::rel_pos_mhsa(g.ctx(), g.tensor(GGML_TYPE_F32, {kWidth, t, 1}, x),
                                             g.tensor(GGML_TYPE_F32, {kWidth, 3}, seeded_values(2, kWidth * 3)), fx.w,
                                             o, nullptr, nullptr, nullptr));
  };
  const auto base = run(-1);
  for (int64_t j = 0; j < t; ++j) {
    const auto changed = run(j);
    for (int64_t i = 0; i < t; ++i) {
      double diff = 0.0;
      for (int64_t e = 0; e < kWidth; ++e)
        diff = std::max(diff, std::abs(double(changed[i * kWidth + e]) - base[i * kWidth + e]));
      const bool sees = j >= i - 2 && j <= i;
      if (sees) {
        EXPECT_GT(diff, 1e-4) << "query " << i << " key " << j;
      } else {
        EXPECT_EQ(diff, 0.0) << "query " << i << " key " << j;
      }
    }
  }
}

// Flash and plain paths agree within F16 rounding of the position scores.
TEST(RelPosAttentionFlashTest, FlashMatchesPlainPath) {
  const int64_t t = 11, batch = 2;
  std::vector<std::vector<float>> results;
  for (bool flash : {false, true}) {
    CpuGraph g;
    ConformerFixture fx(g);
    ConformerOptions o = fx.options();
    o.use_flash = flash;
    results.push_back(g.compute(conformer::rel_pos_mhsa(
        g.ctx(), g.tensor(GGML_TYPE_F32, {kWidth, t, batch}, seeded_values(1, kWidth * t * batch)),
        g.tensor(GGML_TYPE_F32, {kWidth, 2 * t - 1}, seeded_values(2, kWidth * (2 * t - 1))), fx.w, o, nullptr, nullptr,
        nullptr)));
  }
  EXPECT_LT(tref::max_relative_error(results[1], tref::to_double(results[0]), 1.0), kAttentionF16Tolerance);
}

}  // namespace
}  // namespace zelcor
