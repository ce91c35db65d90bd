// The encoder graph: its logits against the double-precision reference from the model's own features,
// and the inputs, masks and attention path it builds for single runs and padded batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <ggml.h>

#include "medasr_fixture.h"
#include "medasr_reference.h"
#include "medasr_test_support.h"
#include "models/medasr/medasr_encoder.h"
#include "models/medasr/medasr_frontend.h"

namespace zelcor::medasr::test {
namespace {

using fixture::MedAsrFixtureSpec;

struct ParityCase {
  const char* name;
  std::function<void(MedAsrFixtureSpec&)> change;
  int mel_frames;
  int64_t encoder_frames;
  double tolerance;
};

void PrintTo(const ParityCase& c, std::ostream* os) { *os << c.name; }

class MedAsrEncoderParity : public ::testing::TestWithParam<ParityCase> {};

TEST_P(MedAsrEncoderParity, LogitsMatchTheReference) {
  const ParityCase& c = GetParam();
  MedAsrFixtureSpec spec;
  if (c.change) c.change(spec);
  LoadedMedAsr m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  const int n = samples_for_frames(spec, c.mel_frames);
  const std::vector<float> audio = noise(n, 11);
  std::vector<float> features;
  int32_t frames = 0;
  ASSERT_EQ(compute_medasr_features(*m.model().frontend, audio.data(), n, 1, features, frames), ZELCOR_OK);
  ASSERT_EQ(frames, c.mel_frames);

  ASSERT_EQ(zelcor_run(m.loaded->session, audio.data(), n, nullptr), ZELCOR_OK);
  const ReferenceEncoding want = reference_encode(spec, features, frames);
  ASSERT_EQ(want.frames, c.encoder_frames);
  const std::vector<float>& got = m.session().logits;
  ASSERT_EQ(got.size(), want.logits.size());
  double worst = 0.0;
  for (size_t i = 0; i < got.size(); ++i)
    worst = std::max(worst, std::abs(got[i] - want.logits[i]) / std::max(1.0, std::abs(want.logits[i])));
  EXPECT_LT(worst, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MedAsrEncoderParity,
    ::testing::Values(
        ParityCase{"weighted_residuals", nullptr, 100, 24, 1e-4},
        ParityCase{
            "unit_residual_weights",
            [](MedAsrFixtureSpec& s) { s.conv_residual_w0 = s.conv_residual_w1 = s.ff_residual_w1 = 1.0f; },
            60, 14, 1e-4},
        ParityCase{"even_conv_kernel_pads_more_on_the_right", [](MedAsrFixtureSpec& s) { s.conv_kernel = 4; },
                   60, 14, 1e-4},
        ParityCase{"one_encoder_frame", nullptr, 7, 1, 1e-4},
        ParityCase{"one_layer_four_heads",
                   [](MedAsrFixtureSpec& s) {
                     s.n_layers = 1;
                     s.n_heads = 4;
                   },
                   40, 9, 1e-4},
        ParityCase{"f16_kernels", [](MedAsrFixtureSpec& s) { s.conv_type = GGML_TYPE_F16; }, 60, 14, 1e-2},
        ParityCase{"f16_matrices", [](MedAsrFixtureSpec& s) { s.matrix_type = GGML_TYPE_F16; }, 60, 14, 1e-2},
        ParityCase{"q8_0_matrices",
                   [](MedAsrFixtureSpec& s) {
                     s.matrix_type = GGML_TYPE_Q8_0;
                     s.hidden = s.intermediate = s.sub_channels = s.num_mel_bins = s.num_mels = 32;
                   },
                   60, 14, 5e-2}),
    [](const ::testing::TestParamInfo<ParityCase>& info) { return std::string(info.param.name); });

bool has_op(ggml_cgraph* graph, ggml_op op) {
  for (int i = 0; i < ggml_graph_n_nodes(graph); ++i)
    if (ggml_graph_node(graph, i)->op == op) return true;
  return false;
}

// A graph built in a context of its own, without data.
struct BuiltGraph {
  BuiltGraph(const MedAsrModel& model, int32_t T, int32_t B, bool masks) {
    ggml_init_params init{size_t{4} << 20, nullptr, true};
    ctx = ggml_init(init);
    g = build_medasr_encoder(ctx, model.weights, model.hp, T, "CPU", B, masks);
  }
  ~BuiltGraph() { ggml_free(ctx); }
  BuiltGraph(const BuiltGraph&) = delete;
  BuiltGraph& operator=(const BuiltGraph&) = delete;

  ggml_context* ctx = nullptr;
  MedAsrGraph g;
};

TEST(MedAsrEncoderGraph, PadMasksOnlyForAPaddedBatchAndFlashAttentionOnlyWithout) {
  LoadedMedAsr m;
  ASSERT_EQ(m.status(), ZELCOR_OK);
  struct Case {
    int32_t B;
    bool masks;
    bool expect_masks;
  };
  for (const Case c : {Case{2, true, true}, Case{2, false, false}, Case{1, true, false}}) {
    const BuiltGraph built(m.model(), 100, c.B, c.masks);
    const MedAsrGraph& g = built.g;
    const std::string what = "B " + std::to_string(c.B) + (c.masks ? " with masks" : " without masks");
    ASSERT_NE(g.graph, nullptr) << what;
    EXPECT_EQ(g.attn_mask != nullptr, c.expect_masks) << what;
    EXPECT_EQ(g.conv_mask != nullptr, c.expect_masks) << what;
    EXPECT_EQ(g.flash, !c.expect_masks) << what;
    EXPECT_EQ(has_op(g.graph, GGML_OP_FLASH_ATTN_EXT), !c.expect_masks) << what;
    EXPECT_EQ(g.mel_in->ne[0], 8) << what;
    EXPECT_EQ(g.mel_in->ne[1], 100) << what;
    EXPECT_EQ(g.mel_in->ne[3], c.B) << what;
    EXPECT_EQ(g.positions->ne[0], 24) << what;
    EXPECT_EQ(g.raw_logits->ne[0], 12) << what;
    EXPECT_EQ(g.raw_logits->ne[1], 24) << what;
    EXPECT_EQ(g.logits->ne[0], 24) << what;
    EXPECT_EQ(g.logits->ne[1], 12) << what;
    if (c.expect_masks) {
      EXPECT_EQ(g.attn_mask->ne[3], c.B) << what;
      EXPECT_EQ(g.conv_mask->ne[2], c.B) << what;
    }
  }
}

TEST(MedAsrEncoderGraph, FoldedBatchNormsArePerLayerInputs) {
  LoadedMedAsr m;
  ASSERT_EQ(m.status(), ZELCOR_OK);
  const BuiltGraph built(m.model(), 40, 1, false);
  ASSERT_EQ(built.g.bn_scale.size(), 2u);
  for (int l = 0; l < 2; ++l) {
    const std::string p = "enc.block." + std::to_string(l) + ".conv_bn.";
    ggml_tensor* scale = ggml_get_tensor(built.ctx, (p + "scale").c_str());
    ggml_tensor* bias = ggml_get_tensor(built.ctx, (p + "bias").c_str());
    ASSERT_NE(scale, nullptr) << l;
    ASSERT_NE(bias, nullptr) << l;
    EXPECT_EQ(scale->ne[0], 16);
    EXPECT_TRUE(scale->flags & GGML_TENSOR_FLAG_INPUT);
    EXPECT_EQ(built.g.bn_scale[l], scale);
    EXPECT_EQ(built.g.bn_shift[l], bias);
  }
  EXPECT_EQ(built.g.block0_taps.size(), 4u);
  EXPECT_STREQ(ggml_get_name(built.g.block0_taps[2]), "enc.block.0.post_conv");
}

TEST(MedAsrEncoderGraph, NoFramesGiveNoGraph) {
  LoadedMedAsr m;
  ASSERT_EQ(m.status(), ZELCOR_OK);
  LogCapture log;
  const BuiltGraph built(m.model(), 0, 1, false);
  EXPECT_EQ(built.g.graph, nullptr);
  EXPECT_EQ(built.g.mel_in, nullptr);
  EXPECT_TRUE(log.contains("medasr encoder: invalid arg ("));
  EXPECT_TRUE(log.contains("n_mel_frames=0)"));
}

}  // namespace
}  // namespace zelcor::medasr::test
