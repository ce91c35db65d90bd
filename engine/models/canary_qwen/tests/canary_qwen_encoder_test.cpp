// The encoder graph: its relative-position table, its inputs, outputs and taps, its refusals, and
// the projected audio against the double-precision network.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <ggml.h>

#include "canary_qwen_fixture.h"
#include "canary_qwen_reference.h"
#include "models/canary_qwen/canary_qwen_encode.h"
#include "models/canary_qwen/canary_qwen_encoder.h"
#include "models/canary_qwen/canary_qwen_model.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::canary_qwen::test {
namespace {

using fixture::CanaryQwenFixtureSpec;
using testkit::LoadedModel;
using testkit::LogCapture;

CanaryQwenSession& session_of(LoadedModel& m) { return *static_cast<CanaryQwenSession*>(m.session); }
const CanaryQwenModel& encoder_model(const LoadedModel& m) { return *static_cast<const CanaryQwenModel*>(m.model); }

// Row r is for position T - 1 - r: sin and cos of p x 10000^(-2k / d) in columns 2k and 2k + 1; an
// odd width leaves its last column 0, a width below 2 leaves the table 0.
TEST(CanaryQwenPositions, TableRowsCountDownFromTMinusOne) {
  struct Case {
    int32_t d, frames;
  };
  for (const Case& c : {Case{16, 1}, Case{6, 3}, Case{5, 4}, Case{1, 2}, Case{16, 13}}) {
    SCOPED_TRACE(testing::Message() << "d=" << c.d << " T=" << c.frames);
    const std::vector<float> table = relative_position_table(c.d, c.frames);
    ASSERT_EQ(table.size(), static_cast<size_t>((2 * c.frames - 1) * c.d));
    for (int32_t r = 0; r < 2 * c.frames - 1; ++r) {
      const double p = c.frames - 1 - r;
      for (int32_t j = 0; j < c.d; ++j) {
        const int32_t k = j / 2;
        double want = 0.0;
        if (c.d >= 2 && j < 2 * (c.d / 2)) {
          const double angle = p * std::pow(10000.0, -2.0 * k / c.d);
          want = j % 2 == 0 ? std::sin(angle) : std::cos(angle);
        }
        EXPECT_NEAR(table[static_cast<size_t>(r * c.d + j)], want, 2e-5) << r << "," << j;
      }
    }
  }
}

// Builds the graph of a loaded model in a context of its own.
struct BuiltGraph {
  // `backend_name` in place of the model's names the backend the graph is laid out for.
  explicit BuiltGraph(const CanaryQwenModel& model, int32_t n_mel_frames, const CanaryQwenHparams* hp = nullptr,
                      const char* backend_name = nullptr) {
    ggml_init_params init{size_t{32} << 20, nullptr, true};
    ctx = ggml_init(init);
    g = build_encoder_graph(ctx, model.weights, hp != nullptr ? *hp : model.hp, n_mel_frames, false,
                            backend_name != nullptr ? backend_name : model.backend_name.c_str());
  }
  ~BuiltGraph() { ggml_free(ctx); }
  BuiltGraph(const BuiltGraph&) = delete;
  BuiltGraph& operator=(const BuiltGraph&) = delete;

  ggml_context* ctx = nullptr;
  CanaryQwenEncoderGraph g;
};

const char* name_of(const ggml_tensor* t) { return t != nullptr ? ggml_get_name(t) : "(none)"; }

// Layer 0 is always tapped; the middle (n_layers / 2) and last layers only from index 1.
struct TapCase {
  uint32_t layers;
  const char* mid;
  const char* last;
};

void PrintTo(const TapCase& c, std::ostream* os) { *os << c.layers << " layers"; }

class Taps : public ::testing::TestWithParam<TapCase> {};

TEST_P(Taps, NameTheFirstMiddleAndLastLayers) {
  const TapCase& c = GetParam();
  CanaryQwenFixtureSpec spec;
  spec.enc_n_layers = c.layers;
  LoadedModel m(fixture::make_canary_qwen_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const BuiltGraph built(encoder_model(m), 100);
  const CanaryQwenEncoderGraph& g = built.g;
  ASSERT_NE(g.graph, nullptr);
  EXPECT_STREQ(name_of(g.block_first), "enc.block.0.out");
  EXPECT_STREQ(name_of(g.block_mid), c.mid);
  EXPECT_STREQ(name_of(g.block_last), c.last);
}

INSTANTIATE_TEST_SUITE_P(Layers, Taps,
                         ::testing::Values(TapCase{1, "(none)", "(none)"},
                                           TapCase{2, "enc.block.1.out", "enc.block.1.out"},
                                           TapCase{3, "enc.block.1.out", "enc.block.2.out"},
                                           TapCase{24, "enc.block.12.out", "enc.block.23.out"}));

TEST(CanaryQwenEncoderGraph, InputsOutputsAndTapsHaveTheirNamesAndShapes) {
  LoadedModel m(fixture::make_canary_qwen_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const BuiltGraph built(encoder_model(m), 100);  // 100 -> 50 -> 25 -> 13 frames
  const CanaryQwenEncoderGraph& g = built.g;
  ASSERT_NE(g.graph, nullptr);
  struct Expected {
    const ggml_tensor* t;
    const char* name;
    int64_t ne0, ne1;
  };
  for (const Expected& e : {Expected{g.mel_in, "mel.in", 100, 128}, Expected{g.pos_emb, "pos_emb.in", 16, 25},
                            Expected{g.pre_encode, "enc.pre_encode.out", 16, 13},
                            Expected{g.final, "enc.final", 13, 16},
                            Expected{g.output, "perception.proj.out", 32, 13}}) {
    SCOPED_TRACE(e.name);
    ASSERT_NE(e.t, nullptr);
    EXPECT_STREQ(ggml_get_name(e.t), e.name);
    EXPECT_EQ(e.t->ne[0], e.ne0);
    EXPECT_EQ(e.t->ne[1], e.ne1);
  }
  EXPECT_TRUE(g.mel_in->flags & GGML_TENSOR_FLAG_INPUT);
  EXPECT_TRUE(g.pos_emb->flags & GGML_TENSOR_FLAG_INPUT);
  EXPECT_TRUE(g.output->flags & GGML_TENSOR_FLAG_OUTPUT);
}

TEST(CanaryQwenEncoderGraph, WithoutLayersHasNoPositionInput) {
  CanaryQwenFixtureSpec spec;
  spec.enc_n_layers = 0;
  LoadedModel m(fixture::make_canary_qwen_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const BuiltGraph built(encoder_model(m), 100);
  ASSERT_NE(built.g.graph, nullptr);
  EXPECT_EQ(built.g.pos_emb, nullptr);
  EXPECT_EQ(built.g.block_first, nullptr);
  EXPECT_EQ(built.g.output->ne[1], 13);
}

TEST(CanaryQwenEncoderGraph, RefusesNoFramesAndAnotherGeometry) {
  LoadedModel m(fixture::make_canary_qwen_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  {
    LogCapture log;
    const BuiltGraph built(encoder_model(m), 0);
    EXPECT_EQ(built.g.graph, nullptr);
    EXPECT_TRUE(log.contains("canary_qwen encoder: invalid arg (ctx="));
    EXPECT_TRUE(log.contains(", n_mel_frames=0)"));
  }
  CanaryQwenHparams hp = encoder_model(m).hp;
  hp.num_mels = 80;
  LogCapture log;
  const BuiltGraph built(encoder_model(m), 100, &hp);
  EXPECT_EQ(built.g.graph, nullptr);
  EXPECT_TRUE(log.contains("canary_qwen encoder: unsupported geometry subsampling_factor=8 num_mels=80"));
}

TEST(CanaryQwenEncode, NoFramesGiveStatus4AndNoOutput) {
  LoadedModel m(fixture::make_canary_qwen_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  CanaryQwenSession& session = session_of(m);
  session.audio_embeddings.assign(5, 1.0f);
  int32_t n_audio = -1;
  EXPECT_EQ(encode_audio(session, encoder_model(m), 0, n_audio), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(n_audio, 0);
  EXPECT_TRUE(session.audio_embeddings.empty());
}

// Largest |actual - expected| over the largest |expected|.
double worst_relative_error(const std::vector<float>& actual, const std::vector<double>& expected) {
  EXPECT_EQ(actual.size(), expected.size());
  double worst = 0.0, peak = 0.0;
  for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    worst = std::max(worst, std::abs(actual[i] - expected[i]));
    peak = std::max(peak, std::abs(expected[i]));
  }
  return worst / std::max(peak, 1e-9);
}

std::map<ggml_op, int> op_counts(ggml_cgraph* graph) {
  std::map<ggml_op, int> counts;
  for (int i = 0; i < ggml_graph_n_nodes(graph); ++i) ++counts[ggml_graph_node(graph, i)->op];
  return counts;
}

// The op counts of a three-layer encoder's graph laid out for `backend_name`, built with the
// environment variable `variable` (when not null) set to "1".
class EncoderKernels : public ::testing::Test {
 protected:
  static CanaryQwenFixtureSpec three_layers() {
    CanaryQwenFixtureSpec spec;
    spec.enc_n_layers = 3;
    return spec;
  }

  std::map<ggml_op, int> counts(const char* backend_name, const char* variable = nullptr) {
    EXPECT_EQ(m_.load_status, ZELCOR_OK);
    if (m_.load_status != ZELCOR_OK) return {};
    if (variable != nullptr) setenv(variable, "1", 1);
    const BuiltGraph built(encoder_model(m_), 100, nullptr, backend_name);
    if (variable != nullptr) unsetenv(variable);
    EXPECT_NE(built.g.graph, nullptr) << backend_name << " " << (variable ? variable : "default");
    return built.g.graph != nullptr ? op_counts(built.g.graph) : std::map<ggml_op, int>{};
  }

 private:
  LoadedModel m_{fixture::make_canary_qwen_fixture(three_layers())};
};

// The kernel switches reach the graph of a backend laid out planar: the parity cases below would
// pass on a switch that is ignored, since the default kernels give the same numbers.
TEST_F(EncoderKernels, TheConvolutionSwitchesChangeTheKernelsOfEveryLayer) {
  std::map<ggml_op, int> plain = counts("CUDA0");
  std::map<ggml_op, int> depthwise = counts("CUDA0", "ZELCOR_CONV_NO_DIRECT_DW");
  std::map<ggml_op, int> pointwise = counts("CUDA0", "ZELCOR_CONV_NO_DIRECT_PW");
  // One direct depthwise kernel per layer by default; the switch puts each on im2col instead.
  EXPECT_EQ(plain[GGML_OP_CONV_2D_DW], 3);
  EXPECT_EQ(depthwise[GGML_OP_CONV_2D_DW], 0);
  EXPECT_EQ(depthwise[GGML_OP_IM2COL], plain[GGML_OP_IM2COL] + 3);
  // Both pointwise convolutions of each layer go through im2col under their switch.
  EXPECT_EQ(pointwise[GGML_OP_CONV_2D_DW], 3);
  EXPECT_EQ(pointwise[GGML_OP_IM2COL], plain[GGML_OP_IM2COL] + 2 * 3);
}

// On the CPU the subsampling's two depthwise convolutions and every layer's run on the channels-last
// kernel, and only the first subsampling convolution goes through im2col (the pointwise ones are
// products); the planar graph puts the subsampling's on im2col.
TEST_F(EncoderKernels, TheCpuGraphRunsChannelsLast) {
  std::map<ggml_op, int> cpu = counts("CPU");
  std::map<ggml_op, int> planar = counts("CUDA0");
  EXPECT_EQ(cpu[GGML_OP_CONV_2D_DW], 2 + 3);
  EXPECT_EQ(cpu[GGML_OP_IM2COL], 1);
  EXPECT_EQ(planar[GGML_OP_CONV_2D_DW], 3);
  EXPECT_GT(planar[GGML_OP_IM2COL], cpu[GGML_OP_IM2COL]);
}

struct ParityCase {
  const char* name;
  uint32_t layers;
  ggml_type conv_type;    // subsampling, depthwise and pointwise kernels
  ggml_type matrix_type;  // linear weights
  bool flash;
  const char* switch_on;  // a convolution kernel switch set for the pass, or null
  double tolerance;
};

void PrintTo(const ParityCase& c, std::ostream* os) { *os << c.name; }

class ProjectorParity : public ::testing::TestWithParam<ParityCase> {};

TEST_P(ProjectorParity, MatchesTheDoublePrecisionNetwork) {
  const ParityCase& c = GetParam();
  CanaryQwenFixtureSpec spec;
  spec.enc_n_layers = c.layers;
  spec.conv_type = c.conv_type;
  spec.pointwise_type = c.conv_type;
  spec.matrix_type = c.matrix_type;
  LoadedModel m(fixture::make_canary_qwen_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  CanaryQwenSession& session = session_of(m);
  const CanaryQwenModel& model = encoder_model(m);
  session.encoder_flash = c.flash;
  const std::vector<float> audio = testkit::seeded_values(11, 16000, 0.2f);
  int32_t mels = 0, frames = 0;
  ASSERT_EQ(model.frontend->compute(audio.data(), audio.size(), session.mel, mels, frames, 1, 0), 0);
  ASSERT_EQ(mels, 128);
  if (c.switch_on != nullptr) setenv(c.switch_on, "1", 1);
  int32_t n_audio = 0;
  const int status = encode_audio(session, model, frames, n_audio);
  if (c.switch_on != nullptr) unsetenv(c.switch_on);
  ASSERT_EQ(status, ZELCOR_OK);
  int64_t ref_frames = 0;
  const std::vector<double> expected = reference_audio_embeddings(spec, session.mel, frames, &ref_frames);
  EXPECT_EQ(n_audio, ref_frames);
  ASSERT_EQ(session.audio_embeddings.size(), static_cast<size_t>(spec.hidden_size) * static_cast<size_t>(n_audio));
  EXPECT_LT(worst_relative_error(session.audio_embeddings, expected), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, ProjectorParity,
    ::testing::Values(ParityCase{"f32", 2, GGML_TYPE_F32, GGML_TYPE_F32, false, nullptr, 1e-4},
                      ParityCase{"flash", 2, GGML_TYPE_F32, GGML_TYPE_F32, true, nullptr, 1e-4},
                      ParityCase{"im2col_depthwise", 2, GGML_TYPE_F32, GGML_TYPE_F32, false,
                                 "ZELCOR_CONV_NO_DIRECT_DW", 1e-4},
                      ParityCase{"im2col_pointwise", 2, GGML_TYPE_F32, GGML_TYPE_F32, false,
                                 "ZELCOR_CONV_NO_DIRECT_PW", 1e-4},
                      ParityCase{"f16_kernels", 2, GGML_TYPE_F16, GGML_TYPE_F32, false, nullptr, 1e-4},
                      ParityCase{"bf16_matrices", 2, GGML_TYPE_F32, GGML_TYPE_BF16, false, nullptr, 1e-4},
                      // Without the layers' final norms the subsampled frames keep their float error.
                      ParityCase{"no_layers", 0, GGML_TYPE_F32, GGML_TYPE_F32, false, nullptr, 5e-4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelcor::canary_qwen::test
