// The subsampling by 8 against a double-precision reference. The pointwise 1 x 1 convolutions of the
// image layout go through ggml_conv_2d, whose im2col is F16, so that layout is held to the F16
// tolerance; the channels-last layout is F32 throughout and held to the F32 one.
#include "core/blocks/conv_subsampling.h"

#include <gtest/gtest.h>
#include <zelcor.h>

#include <string>
#include <vector>

#include "block_reference.h"
#include "cpu_graph.h"
#include "testkit/gguf_fixture.h"
#include "testkit/reference_ops.h"

namespace zelcor {
namespace {

using blocks_test::CpuGraph;
using testkit::seeded_values;
namespace bref = blocks_test::ref;
namespace tref = testkit::ref;

constexpr double kSubsamplingF16Tolerance = 1e-2;
constexpr double kSubsamplingF32Tolerance = 1e-5;
constexpr int64_t kChannels = 3;
constexpr int64_t kModel = 8;

int64_t stage_length(int64_t n, bool causal) { return causal ? n / 2 + 1 : (n - 1) / 2 + 1; }

struct Fixture {
  bref::Subsampling ref;
  SubsamplingWeights w;

  Fixture(CpuGraph& g, int64_t n_mels, bool causal, int64_t out_width = -1) {
    int64_t f = n_mels;
    for (int i = 0; i < 3; ++i) f = stage_length(f, causal);
    const int64_t width = out_width > 0 ? out_width : f * kChannels;
    uint64_t seed = 100;
    auto add = [&](ggml_tensor** slot, bref::Vec* values, std::vector<int64_t> ne, float scale) {
      int64_t n = 1;
      for (int64_t d : ne) n *= d;
      const auto v = seeded_values(seed++, static_cast<size_t>(n), scale);
      *slot = g.tensor(GGML_TYPE_F32, ne, v);
      *values = tref::to_double(v);
    };
    add(&w.conv0_w, &ref.conv0_w, {3, 3, 1, kChannels}, 0.5f);
    add(&w.conv0_b, &ref.conv0_b, {kChannels}, 0.1f);
    add(&w.conv2_w, &ref.conv2_w, {3, 3, 1, kChannels}, 0.5f);
    add(&w.conv2_b, &ref.conv2_b, {kChannels}, 0.1f);
    add(&w.conv3_w, &ref.conv3_w, {1, 1, kChannels, kChannels}, 0.5f);
    add(&w.conv3_b, &ref.conv3_b, {kChannels}, 0.1f);
    add(&w.conv5_w, &ref.conv5_w, {3, 3, 1, kChannels}, 0.5f);
    add(&w.conv5_b, &ref.conv5_b, {kChannels}, 0.1f);
    add(&w.conv6_w, &ref.conv6_w, {1, 1, kChannels, kChannels}, 0.5f);
    add(&w.conv6_b, &ref.conv6_b, {kChannels}, 0.1f);
    add(&w.out_w, &ref.out_w, {width, kModel}, 0.3f);
    add(&w.out_b, &ref.out_b, {kModel}, 0.1f);
    ref.channels = kChannels;
    ref.d_model = kModel;
    ref.causal = causal;
  }
};

struct SubsamplingCase {
  std::string name;
  int64_t t, n_mels, batch;
  bool direct_conv0, direct_depthwise, causal, masks;
  bool channels_last = false;
};

class ConvSubsamplingTest : public ::testing::TestWithParam<SubsamplingCase> {};

TEST_P(ConvSubsamplingTest, MatchesReference) {
  const SubsamplingCase p = GetParam();
  CpuGraph g;
  Fixture fx(g, p.n_mels, p.causal);
  const auto mel = seeded_values(7, p.t * p.n_mels * p.batch);
  SubsamplingOptions o;
  o.direct_conv0 = p.direct_conv0;
  o.direct_depthwise = p.direct_depthwise;
  o.causal = p.causal;
  o.channels_last = p.channels_last;
  SubsamplingMasks masks{};
  ggml_tensor* out = conv_subsampling(g.ctx(), fx.w, g.tensor(GGML_TYPE_F32, {p.t, p.n_mels, p.batch}, mel),
                                      o, nullptr, nullptr, p.masks ? &masks : nullptr);
  ASSERT_NE(out, nullptr);
  int64_t t_out = p.t;
  for (int i = 0; i < 3; ++i) t_out = stage_length(t_out, p.causal);
  ASSERT_EQ(out->ne[0], kModel);
  ASSERT_EQ(out->ne[1], t_out);
  ASSERT_EQ(out->ne[2], p.batch);

  // Sequence b is valid for its first t - 5 b frames; the stage masks follow the lengths.
  std::vector<std::vector<bref::Vec>> stage_masks(p.batch);
  if (p.masks) {
    for (int s = 0; s < 3; ++s) {
      const int64_t len = masks[s]->ne[1];
      std::vector<float> values;
      for (int64_t b = 0; b < p.batch; ++b) {
        int64_t valid = p.t - 5 * b;
        for (int i = 0; i <= s; ++i) valid = stage_length(valid, p.causal);
        bref::Vec m(static_cast<size_t>(len));
        for (int64_t f = 0; f < len; ++f) m[f] = f < valid ? 1.0 : 0.0;
        stage_masks[b].push_back(m);
        values.insert(values.end(), m.begin(), m.end());
      }
      EXPECT_STREQ(ggml_get_name(masks[s]), ("pre_encode.valid_mask.s" + std::to_string(s + 1)).c_str());
      EXPECT_EQ(masks[s]->ne[0], 1);
      EXPECT_EQ(masks[s]->ne[3], p.batch);
      g.set_input(masks[s], values);
    }
  }
  const auto actual = g.compute(out);
  for (int64_t b = 0; b < p.batch; ++b) {
    const bref::Vec item(mel.begin() + b * p.t * p.n_mels, mel.begin() + (b + 1) * p.t * p.n_mels);
    int64_t ref_t = 0;
    const auto expected = bref::subsampling(item, p.t, p.n_mels, fx.ref, stage_masks[b], &ref_t);
    ASSERT_EQ(ref_t, t_out);
    const std::vector<float> got(actual.begin() + b * kModel * t_out,
                                 actual.begin() + (b + 1) * kModel * t_out);
    EXPECT_LT(tref::max_relative_error(got, expected, 1.0),
              p.channels_last ? kSubsamplingF32Tolerance : kSubsamplingF16Tolerance)
        << "sequence " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvSubsamplingTest,
                         ::testing::Values(
                             // 128 bands x 1000 frames become 16 x 125.
                             SubsamplingCase{"mel128_t1000_direct", 1000, 128, 1, true, true, false, false},
                             SubsamplingCase{"odd_im2col", 37, 20, 2, false, false, false, false},
                             SubsamplingCase{"odd_direct_masked", 37, 20, 3, true, true, false, true},
                             SubsamplingCase{"odd_im2col_masked", 41, 17, 2, false, false, false, true},
                             SubsamplingCase{"causal", 40, 16, 2, true, false, true, false},
                             SubsamplingCase{"causal_masked", 33, 19, 2, false, true, true, true},
                             SubsamplingCase{"channels_last_mel128_t1000", 1000, 128, 1, false, false, false, false,
                                             true},
                             SubsamplingCase{"channels_last_odd_masked", 37, 20, 3, false, false, false, true, true},
                             SubsamplingCase{"channels_last_causal_masked", 33, 19, 2, false, false, true, true,
                                             true}),
                         [](const ::testing::TestParamInfo<SubsamplingCase>& info) {
                           return info.param.name;
                         });

TEST(ConvSubsamplingShapeTest, Mel128By1000GivesSixteenBandsOf125Frames) {
  CpuGraph g;
  Fixture fx(g, 128, false);
  ASSERT_EQ(fx.w.out_w->ne[0], 16 * kChannels);
  ggml_tensor* out = conv_subsampling(
      g.ctx(), fx.w, g.tensor(GGML_TYPE_F32, {1000, 128, 1}, std::vector<float>(128000, 0.0f)),
      {true, true, false}, "enc", nullptr, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->ne[1], 125);
  EXPECT_EQ(ggml_get_tensor(g.ctx(), "enc.relu6")->ne[0], 16);
  EXPECT_EQ(ggml_get_tensor(g.ctx(), "enc.relu6")->ne[1], 125);
  for (const char* step : {"mel_t", "conv0", "relu0", "conv2", "conv3", "relu3", "conv5", "conv6", "relu6",
                           "permuted", "flat_pre", "flat", "linear", "out"}) {
    EXPECT_NE(ggml_get_tensor(g.ctx(), (std::string("enc.") + step).c_str()), nullptr) << step;
  }
  EXPECT_STREQ(ggml_get_name(out), "enc.out");
}

std::vector<std::string>* g_log_lines = nullptr;
void capture_log(int level, const char* message, void*) {
  if (g_log_lines != nullptr && level == 3) g_log_lines->push_back(message);
}

TEST(ConvSubsamplingShapeTest, OutputWidthMismatchIsReportedWithoutTensor) {
  std::vector<std::string> lines;
  g_log_lines = &lines;
  zelcor_log_set(capture_log, nullptr);
  for (const char* encoder : {static_cast<const char*>(nullptr), "parakeet"}) {
    CpuGraph g;
    Fixture fx(g, 64, false, 40);  // F' = 8 with 3 channels gives 24
    ggml_tensor* out =
        conv_subsampling(g.ctx(), fx.w, g.tensor(GGML_TYPE_F32, {50, 64, 1}, std::vector<float>(3200, 0.0f)),
                         {}, nullptr, encoder, nullptr);
    EXPECT_EQ(out, nullptr);
  }
  zelcor_log_set(nullptr, nullptr);
  g_log_lines = nullptr;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "conformer encoder: pre_encode_in mismatch: F'*C=24 but out_w expects 40");
  EXPECT_EQ(lines[1], "parakeet encoder: pre_encode_in mismatch: F'*C=24 but out_w expects 40");
}

}  // namespace
}  // namespace zelcor
