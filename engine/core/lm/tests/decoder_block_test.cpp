#include "core/lm/decoder_block.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "decoder_test_support.h"
#include "zelcor.h"

namespace zelcor::lm_test {
namespace {

struct Variant {
  ggml_type weights;
  int kv_type;
  bool flash;
  double tolerance;
};

std::string variant_name(const ::testing::TestParamInfo<Variant>& info) {
  return std::string(info.param.weights == GGML_TYPE_F16 ? "F16" : "F32") +
         (info.param.kv_type == 1 ? "CacheF16" : "CacheF32") + (info.param.flash ? "Flash" : "Plain");
}

constexpr int32_t kPrompt = 5;
constexpr int32_t kMaxKv = 8;

class DecoderBlockTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    g_log_lines.clear();
    zelcor_log_set(&record_log_line, nullptr);
    std::mt19937 rng(7);
    for (int32_t t = 0; t < kPrompt; ++t) {
      const std::vector<float> row = random_values(rng, 16, 1.0f);
      prompt_.push_back(row);
      prompt_ref_.emplace_back(row.begin(), row.end());
    }
  }
  void TearDown() override { zelcor_log_set(nullptr, nullptr); }

  // Columns [from, from + n) of the prompt, flattened in ggml order.
  std::vector<float> columns(int32_t from, int32_t n) const {
    std::vector<float> out;
    for (int32_t t = from; t < from + n; ++t) out.insert(out.end(), prompt_[t].begin(), prompt_[t].end());
    return out;
  }
  Vec reference_columns(int32_t from, int32_t n) const {
    std::vector<int32_t> positions(kPrompt);
    std::iota(positions.begin(), positions.end(), 0);
    const std::vector<Vec> ref =
        reference_decode(decoder_.reference_layers(), decoder_.dims(), prompt_ref_, positions);
    Vec out;
    for (int32_t t = from; t < from + n; ++t) out.insert(out.end(), ref[t].begin(), ref[t].end());
    return out;
  }
  // Runs tokens [from, from + n) through every layer with block_verify (or block_step when n is 1).
  std::vector<float> run_rows(int32_t from, int32_t n, bool use_step) {
    decoder_.begin();
    ggml_context* ctx = decoder_.ctx();
    ggml_tensor* x = decoder_.input_f32({16, n}, columns(from, n));
    std::vector<int32_t> positions(n);
    std::iota(positions.begin(), positions.end(), from);
    ggml_tensor* pos = decoder_.input_i32({n}, positions);
    ggml_tensor* rows = decoder_.input_i64({n}, std::vector<int64_t>(positions.begin(), positions.end()));
    ggml_tensor* mask = decoder_.input_f16({kMaxKv, n}, causal_mask(kMaxKv, n, from));
    for (int il = 0; il < 2; ++il) {
      x = use_step
              ? causal_lm::block_step(ctx, decoder_.graph(), x, decoder_.layers()[il], decoder_.dims().hp,
                                      decoder_.cache(), il, mask, pos, rows, GetParam().flash)
              : causal_lm::block_verify(ctx, decoder_.graph(), x, decoder_.layers()[il], decoder_.dims().hp,
                                        decoder_.cache(), il, mask, pos, rows, GetParam().flash);
    }
    return decoder_.compute(x);
  }

  Decoder decoder_{GetParam().weights, GetParam().kv_type, kMaxKv, 1, 11};
  std::vector<std::vector<float>> prompt_;
  std::vector<Vec> prompt_ref_;
};

TEST_P(DecoderBlockTest, WholePromptPrefillMatchesReferenceAndLastRowOnlyKeepsTheFinalToken) {
  for (bool last_row_only : {false, true}) {
    decoder_.begin();
    ggml_context* ctx = decoder_.ctx();
    ggml_tensor* x = decoder_.input_f32({16, kPrompt}, columns(0, kPrompt));
    ggml_tensor* pos = decoder_.input_i32({kPrompt}, {0, 1, 2, 3, 4});
    ggml_tensor* mask = decoder_.input_f16({kPrompt, kPrompt}, causal_mask(kPrompt, kPrompt, 0));
    for (int il = 0; il < 2; ++il) {
      const bool last = il == 1 && last_row_only;
      x = causal_lm::block_prefill(ctx, decoder_.graph(), x, decoder_.layers()[il], decoder_.dims().hp,
                                   decoder_.cache(), il, mask, pos,
                                   causal_lm::prefill_flags(GetParam().flash, last, 0), 1);
    }
    const std::vector<float> out = decoder_.compute(x);
    const Vec want = last_row_only ? reference_columns(kPrompt - 1, 1) : reference_columns(0, kPrompt);
    EXPECT_LT(max_relative_error(out, want), GetParam().tolerance) << "last_row_only " << last_row_only;
  }
}

TEST_P(DecoderBlockTest, TokenStepsEqualFullRecomputation) {
  for (int32_t t = 0; t < kPrompt; ++t) {
    EXPECT_LT(max_relative_error(run_rows(t, 1, true), reference_columns(t, 1)), GetParam().tolerance) << t;
  }
}

TEST_P(DecoderBlockTest, VerifyChunksEqualFullRecomputation) {
  int32_t from = 0;
  for (int32_t n : {2, 2, 1}) {
    EXPECT_LT(max_relative_error(run_rows(from, n, false), reference_columns(from, n)), GetParam().tolerance)
        << from;
    from += n;
  }
}

TEST_P(DecoderBlockTest, PrefillThenStepsContinueFromTheCache) {
  decoder_.begin();
  ggml_tensor* x = decoder_.input_f32({16, 3}, columns(0, 3));
  ggml_tensor* pos = decoder_.input_i32({3}, {0, 1, 2});
  ggml_tensor* mask = decoder_.input_f16({3, 3}, causal_mask(3, 3, 0));
  for (int il = 0; il < 2; ++il) {
    x = causal_lm::block_prefill(decoder_.ctx(), decoder_.graph(), x, decoder_.layers()[il],
                                 decoder_.dims().hp, decoder_.cache(), il, mask, pos,
                                 causal_lm::prefill_flags(GetParam().flash, false, 0), 1);
  }
  decoder_.compute(x);
  EXPECT_LT(max_relative_error(run_rows(3, 1, true), reference_columns(3, 1)), GetParam().tolerance);
  EXPECT_LT(max_relative_error(run_rows(4, 1, true), reference_columns(4, 1)), GetParam().tolerance);
}

struct UncachedCase {
  bool masked;
  float attn_scale;      // 0: 1 / sqrt(head_dim)
  float residual_scale;
};

// The cache-free block over a whole sequence, with and without the causal mask and with the scales
// some decoders use, against the reference's bidirectional and causal variants.
TEST(DecoderBlockUncached, AttendsOverTheWholeSequenceWithTheDecodersScales) {
  const UncachedCase cases[] = {{false, 0.0f, 1.0f}, {false, 0.09f, 0.5f}, {true, 0.2f, 0.25f}};
  Decoder decoder(GGML_TYPE_F32, 0, kMaxKv, 1, 5);
  std::mt19937 rng(3);
  std::vector<float> rows = random_values(rng, 16 * kPrompt, 1.0f);
  std::vector<Vec> rows_ref;
  for (int32_t t = 0; t < kPrompt; ++t) rows_ref.emplace_back(rows.begin() + t * 16, rows.begin() + (t + 1) * 16);
  const std::vector<int32_t> positions = {0, 1, 2, 3, 4};
  for (const UncachedCase& c : cases) {
    CausalLmHparams hp = decoder.dims().hp;
    hp.attn_scale = c.attn_scale;
    hp.residual_scale = c.residual_scale;
    decoder.begin();
    ggml_tensor* x = decoder.input_f32({16, kPrompt}, rows);
    ggml_tensor* pos = decoder.input_i32({kPrompt}, positions);
    ggml_tensor* mask = c.masked ? decoder.input_f16({kPrompt, kPrompt}, causal_mask(kPrompt, kPrompt, 0)) : nullptr;
    for (int il = 0; il < 2; ++il)
      x = causal_lm::block_uncached(decoder.ctx(), x, decoder.layers()[il], hp, mask, pos);
    const std::vector<float> out = decoder.compute(x);

    testkit::ref::DecoderVariant variant;
    variant.causal = c.masked;
    variant.attention_scale = c.attn_scale;
    variant.residual_multiplier = c.residual_scale;
    Vec want;
    for (const Vec& row : reference_decode(decoder.reference_layers(), decoder.dims(), rows_ref, positions, variant))
      want.insert(want.end(), row.begin(), row.end());
    EXPECT_LT(max_relative_error(out, want), 1e-5) << "masked " << c.masked << " scale " << c.attn_scale;
  }
}

TEST_P(DecoderBlockTest, AttentionAndResidualScalesMatchTheReferenceThroughPrefillAndSteps) {
  CausalLmHparams hp = decoder_.dims().hp;
  hp.attn_scale = 0.2f;
  hp.residual_scale = 0.5f;
  testkit::ref::DecoderVariant variant;
  variant.attention_scale = 0.2;
  variant.residual_multiplier = 0.5;
  std::vector<int32_t> positions(kPrompt);
  std::iota(positions.begin(), positions.end(), 0);
  const std::vector<Vec> ref =
      reference_decode(decoder_.reference_layers(), decoder_.dims(), prompt_ref_, positions, variant);
  decoder_.begin();
  ggml_tensor* x = decoder_.input_f32({16, 3}, columns(0, 3));
  ggml_tensor* pos = decoder_.input_i32({3}, {0, 1, 2});
  ggml_tensor* mask = decoder_.input_f16({3, 3}, causal_mask(3, 3, 0));
  for (int il = 0; il < 2; ++il)
    x = causal_lm::block_prefill(decoder_.ctx(), decoder_.graph(), x, decoder_.layers()[il], hp,
                                 decoder_.cache(), il, mask, pos,
                                 causal_lm::prefill_flags(GetParam().flash, false, 0), 1);
  Vec want;
  for (int t = 0; t < 3; ++t) want.insert(want.end(), ref[t].begin(), ref[t].end());
  EXPECT_LT(max_relative_error(decoder_.compute(x), want), GetParam().tolerance);
  for (int32_t t = 3; t < kPrompt; ++t) {
    decoder_.begin();
    ggml_tensor* y = decoder_.input_f32({16, 1}, columns(t, 1));
    ggml_tensor* p = decoder_.input_i32({1}, {t});
    ggml_tensor* row = decoder_.input_i64({1}, {t});
    ggml_tensor* m = decoder_.input_f16({kMaxKv, 1}, causal_mask(kMaxKv, 1, t));
    for (int il = 0; il < 2; ++il)
      y = causal_lm::block_step(decoder_.ctx(), decoder_.graph(), y, decoder_.layers()[il], hp,
                                decoder_.cache(), il, m, p, row, GetParam().flash);
    EXPECT_LT(max_relative_error(decoder_.compute(y), ref[t]), GetParam().tolerance) << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, DecoderBlockTest,
                         ::testing::Values(Variant{GGML_TYPE_F32, 0, false, 1e-5},
                                           Variant{GGML_TYPE_F32, 0, true, 1e-5},
                                           Variant{GGML_TYPE_F16, 1, false, 1e-2},
                                           Variant{GGML_TYPE_F16, 1, true, 1e-2}),
                         variant_name);

}  // namespace
}  // namespace zelcor::lm_test
