// The encoder graph against the double-precision reference encoder, on single runs and on graphs
// built for other backends' choices (flash attention, direct pointwise convolutions).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <ggml-alloc.h>
#include <ggml-backend.h>

#include "gigaam_fixture.h"
#include "gigaam_test_support.h"
#include "core/weights/panel_weights.h"
#include "models/gigaam/gigaam_encoder.h"
#include "models/gigaam/gigaam_model.h"
#include "models/gigaam/gigaam_run.h"
#include "reference_encoder.h"
#include "testkit/panel_backend.h"
#include "zelcor.h"

namespace zelcor::gigaam::test {
namespace {

using fixture::GigaamFixtureSpec;

double max_abs_diff(const std::vector<float>& actual, const std::vector<double>& expected) {
  EXPECT_EQ(actual.size(), expected.size());
  double worst = 0.0;
  for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
    worst = std::max(worst, std::abs(static_cast<double>(actual[i]) - expected[i]));
  return worst;
}

// Builds and computes the encoder for one utterance on the model's CPU backend as a backend of
// the given name would build it.
struct DirectEncode {
  DirectEncode(const GigaamModel& model, const std::vector<float>& mel, int32_t T, const char* backend_name) {
    ggml_init_params init{gigaam_compute_context_bytes(model.hp), nullptr, true};
    ctx = ggml_init(init);
    graph = build_gigaam_encoder(ctx, model.weights, model.hp, T, backend_name, 1, false);
    ggml_backend_t backend = model.backend;
    sched = ggml_backend_sched_new(&backend, nullptr, 1, gigaam_graph_nodes(model.hp), false, true);
    EXPECT_TRUE(ggml_backend_sched_alloc_graph(sched, graph.graph));
    ggml_backend_tensor_set(graph.mel_in, mel.data(), 0, mel.size() * sizeof(float));
    set_gigaam_positions(graph);
    EXPECT_EQ(ggml_backend_sched_graph_compute(sched, graph.graph), GGML_STATUS_SUCCESS);
    encoded.resize(static_cast<size_t>(ggml_nelements(graph.encoded)));
    ggml_backend_tensor_get(graph.encoded, encoded.data(), 0, encoded.size() * sizeof(float));
  }
  ~DirectEncode() {
    ggml_backend_sched_free(sched);
    ggml_free(ctx);
  }
  ggml_context* ctx = nullptr;
  ggml_backend_sched_t sched = nullptr;
  GigaamGraph graph;
  std::vector<float> encoded;
};

struct ParityCase {
  const char* name;
  uint32_t n_layers;
  uint32_t d_model;
  uint32_t n_heads;
  uint32_t conv_kernel;
  uint32_t subs_kernel;
  int samples;
};

void PrintTo(const ParityCase& c, std::ostream* os) { *os << c.name; }

class EncoderParity : public ::testing::TestWithParam<ParityCase> {};

TEST_P(EncoderParity, SingleRunMatchesTheReference) {
  const ParityCase& c = GetParam();
  GigaamFixtureSpec spec;
  spec.n_layers = c.n_layers;
  spec.d_model = spec.head_feat_in = c.d_model;
  spec.n_heads = c.n_heads;
  spec.conv_kernel = c.conv_kernel;
  spec.subs_kernel_size = c.subs_kernel;
  LoadedModel m(fixture::make_gigaam_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> audio = noise_audio(static_cast<size_t>(c.samples), 21);
  ASSERT_EQ(zelcor_run(m.session, audio.data(), c.samples, nullptr), ZELCOR_OK);

  const auto& session = *static_cast<const GigaamSession*>(m.session);
  const int64_t T = (c.samples - 400) / 160 + 1;
  ASSERT_EQ(session.mel.size(), static_cast<size_t>(16 * T));
  const std::vector<double> expected = reference_encoder(spec, session.mel, T);
  ASSERT_EQ(session.encoded.size(),
            static_cast<size_t>(gigaam_encoder_frames(static_cast<int32_t>(T)) * c.d_model));
  EXPECT_LT(max_abs_diff(session.encoded, expected), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Shapes, EncoderParity,
                         ::testing::Values(ParityCase{"two_layers", 2, 16, 2, 5, 3, 16000},
                                           ParityCase{"one_layer", 1, 16, 2, 5, 3, 12345},
                                           ParityCase{"subsampling_only", 0, 16, 2, 5, 3, 8000},
                                           ParityCase{"four_heads_wide_kernels", 3, 32, 4, 7, 5, 20000},
                                           ParityCase{"one_mel_frame", 2, 16, 2, 5, 3, 400}),
                         [](const auto& info) { return std::string(info.param.name); });

// Root of the summed squared differences over that of the reference.
double relative_rms(const std::vector<float>& actual, const std::vector<double>& expected) {
  EXPECT_EQ(actual.size(), expected.size());
  double diff = 0.0;
  double norm = 0.0;
  for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    diff += (actual[i] - expected[i]) * (actual[i] - expected[i]);
    norm += expected[i] * expected[i];
  }
  return norm > 0.0 ? std::sqrt(diff / norm) : 0.0;
}

// Quantised linear weights (and F16 convolution kernels) run on the quantised products, in the layout
// the CPU module keeps them in (interleaved rows wherever it holds panels: the three types' kernels need
// AVX2): the output matches the reference of the weights as stored, within the
// rounding of the products' quantised activations (relative RMS 0.006 for Q8_0 and Q4_0 activations,
// 0.022 for Q4_K's Q8_K ones, measured). The 4-bit weights' own rounding moves the output far more
// (0.10 for Q4_0, 0.15 for Q4_K), so a product that read other values than the stored ones fails.
struct QuantisedCase {
  const char* name;
  ggml_type matrix_type;
  ggml_type conv_type;
  uint32_t d_model;
  uint32_t d_ff;
  double tolerance;  // relative RMS
};

void PrintTo(const QuantisedCase& c, std::ostream* os) { *os << c.name; }

class QuantisedEncoder : public ::testing::TestWithParam<QuantisedCase> {};

TEST_P(QuantisedEncoder, SingleRunMatchesTheReferenceOfTheStoredWeights) {
  const QuantisedCase& c = GetParam();
  GigaamFixtureSpec spec;
  spec.d_model = spec.head_feat_in = c.d_model;
  spec.d_ff = c.d_ff;
  spec.n_heads = 4;
  spec.matrix_type = c.matrix_type;
  spec.conv_type = c.conv_type;
  LoadedModel m(fixture::make_gigaam_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const bool holds = testkit::backend_holds_panels();
  const GigaamLayerWeights& layer = static_cast<const GigaamModel*>(m.model)->weights.layers[0];
  for (const ggml_tensor* w : {layer.ff1_linear1_w, layer.ff1_linear2_w, layer.attn_q_w, layer.attn_k_w,
                               layer.attn_v_w, layer.attn_out_w, layer.ff2_linear1_w, layer.ff2_linear2_w}) {
    EXPECT_EQ(held_as_panels(w), holds) << ggml_get_name(w);
  }
  const int samples = 14000;
  const std::vector<float> audio = noise_audio(static_cast<size_t>(samples), 23);
  ASSERT_EQ(zelcor_run(m.session, audio.data(), samples, nullptr), ZELCOR_OK);
  const auto& session = *static_cast<const GigaamSession*>(m.session);
  const int64_t T = (samples - 400) / 160 + 1;
  EXPECT_LT(relative_rms(session.encoded, reference_encoder(spec, session.mel, T)), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Types, QuantisedEncoder,
    ::testing::Values(QuantisedCase{"q8_0", GGML_TYPE_Q8_0, GGML_TYPE_F32, 32, 64, 0.015},
                      QuantisedCase{"q4_0_f16_kernels", GGML_TYPE_Q4_0, GGML_TYPE_F16, 32, 64, 0.015},
                      QuantisedCase{"q4_k", GGML_TYPE_Q4_K, GGML_TYPE_F32, 256, 256, 0.05}),
    [](const auto& info) { return std::string(info.param.name); });

// A session's runs reuse the encoder's scheduler and the memory of the last run's compute buffers: runs
// that grow, shrink and grow again each match the reference, so nothing depends on fresh (zeroed) memory
// or on stale values.
TEST(EncoderReruns, RunsOfChangingLengthOnOneSessionEachMatchTheReference) {
  GigaamFixtureSpec spec;
  spec.n_layers = 3;
  spec.d_model = spec.head_feat_in = 32;
  spec.n_heads = 4;
  spec.conv_kernel = 7;
  spec.subs_kernel_size = 5;
  LoadedModel m(fixture::make_gigaam_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  for (const int samples : {20000, 9000, 20000, 31000}) {
    SCOPED_TRACE(samples);
    const std::vector<float> audio =
        noise_audio(static_cast<size_t>(samples), static_cast<uint64_t>(samples));
    ASSERT_EQ(zelcor_run(m.session, audio.data(), samples, nullptr), ZELCOR_OK);
    const auto& session = *static_cast<const GigaamSession*>(m.session);
    const int64_t T = (samples - 400) / 160 + 1;
    const std::vector<double> expected = reference_encoder(spec, session.mel, T);
    EXPECT_LT(max_abs_diff(session.encoded, expected), 1e-4);
  }
}

// Where the CPU holds panels, the pointwise convolutions' weights become panels when the convolutions
// run as products at load. A graph built after the switch to the other form has flipped still takes
// the products (panels are no rows to convolve); a model loaded in the other form keeps its rows and
// convolves them. Every run matches the reference.
struct PointwiseCase {
  const char* name;
  bool convolve_at_load;
  bool convolve_at_run;
  bool panels;  // where the backend holds any
};

TEST(PointwiseWeights, ArePanelsOnlyWhenLoadedForProducts) {
  const bool holds = testkit::backend_holds_panels();
  GigaamFixtureSpec spec;
  spec.n_layers = 2;
  spec.d_model = spec.head_feat_in = 32;
  spec.n_heads = 4;
  for (const PointwiseCase c : {PointwiseCase{"products", false, false, true},
                                PointwiseCase{"switched after the load", false, true, true},
                                PointwiseCase{"convolutions", true, true, false}}) {
    SCOPED_TRACE(c.name);
    if (c.convolve_at_load) setenv("ZELCOR_CONV_NO_DIRECT_PW", "1", 1);
    LoadedModel m(fixture::make_gigaam_fixture(spec));
    unsetenv("ZELCOR_CONV_NO_DIRECT_PW");
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    const GigaamLayerWeights& layer = static_cast<const GigaamModel*>(m.model)->weights.layers[0];
    EXPECT_EQ(held_as_panels(layer.conv_pointwise1_w), c.panels && holds);
    EXPECT_EQ(held_as_panels(layer.conv_pointwise2_w), c.panels && holds);

    if (c.convolve_at_run) setenv("ZELCOR_CONV_NO_DIRECT_PW", "1", 1);
    const std::vector<float> audio = noise_audio(16000, 9);
    const int status = zelcor_run(m.session, audio.data(), 16000, nullptr);
    unsetenv("ZELCOR_CONV_NO_DIRECT_PW");
    ASSERT_EQ(status, ZELCOR_OK);
    const auto& session = *static_cast<const GigaamSession*>(m.session);
    const int64_t T = (16000 - 400) / 160 + 1;
    EXPECT_LT(max_abs_diff(session.encoded, reference_encoder(spec, session.mel, T)), 1e-4);
  }
}

class BackendChoices : public ::testing::Test {
 protected:
  void SetUp() override {
    spec_.n_layers = 2;
    model_ = std::make_unique<LoadedModel>(fixture::make_gigaam_fixture(spec_));
    ASSERT_EQ(model_->load_status, ZELCOR_OK);
    const auto& model = *static_cast<const GigaamModel*>(model_->model);
    const std::vector<float> audio = noise_audio(16000, 4);
    ASSERT_EQ(compute_gigaam_mel(model.frontend, audio.data(), 16000, mel_, frames_, 1), ZELCOR_OK);
    expected_ = reference_encoder(spec_, mel_, frames_);
  }
  const GigaamModel& model() const { return *static_cast<const GigaamModel*>(model_->model); }

  GigaamFixtureSpec spec_;
  std::unique_ptr<LoadedModel> model_;
  std::vector<float> mel_;
  int32_t frames_ = 0;
  std::vector<double> expected_;
};

TEST_F(BackendChoices, FlashAttentionOnANonCpuBackendMatchesTheReference) {
  DirectEncode run(model(), mel_, frames_, "TestGPU0");
  // Keys and values pass through half precision on this path.
  EXPECT_LT(max_abs_diff(run.encoded, expected_), 1e-2);
}

TEST_F(BackendChoices, DirectPointwiseConvolutionsMatchTheReference) {
  setenv("ZELCOR_CONV_DIRECT_PW", "1", 1);
  DirectEncode run(model(), mel_, frames_, "CPU");
  unsetenv("ZELCOR_CONV_DIRECT_PW");
  EXPECT_LT(max_abs_diff(run.encoded, expected_), 1e-4);
}

struct TapCase {
  uint32_t n_layers;
  int32_t mid_index;
  const char* last_name;
};

TEST(EncoderTaps, MiddleAndLastLayerTapsFollowTheLayerCount) {
  for (const TapCase c : {TapCase{1, -1, "enc.block.0.out"}, TapCase{2, 0, "enc.block.1.out"},
                          TapCase{4, 1, "enc.block.3.out"}}) {
    GigaamFixtureSpec spec;
    spec.n_layers = c.n_layers;
    LoadedModel m(fixture::make_gigaam_fixture(spec));
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    const auto& model = *static_cast<const GigaamModel*>(m.model);
    ggml_init_params init{gigaam_compute_context_bytes(model.hp), nullptr, true};
    ggml_context* ctx = ggml_init(init);
    const GigaamGraph g = build_gigaam_encoder(ctx, model.weights, model.hp, 50, "CPU", 1, false);
    EXPECT_EQ(g.mid_index, c.mid_index) << c.n_layers;
    EXPECT_EQ(g.mid_out == nullptr, c.mid_index < 0) << c.n_layers;
    EXPECT_EQ(g.last_index, static_cast<int32_t>(c.n_layers) - 1);
    ASSERT_NE(g.last_out, nullptr);
    EXPECT_STREQ(ggml_get_name(g.last_out), c.last_name);
    EXPECT_STREQ(ggml_get_name(g.block0_out), "enc.block.0.out");
    EXPECT_STREQ(ggml_get_name(g.encoded), "rnnt.encoded");
    EXPECT_STREQ(ggml_get_name(g.out), "enc.out");
    EXPECT_EQ(g.out->ne[0], 13);
    EXPECT_EQ(g.out->ne[1], 16);
    EXPECT_EQ(g.attn_mask, nullptr);
    ggml_free(ctx);
  }
}

TEST(EncoderGraph, RefusesAnEmptyInput) {
  LoadedModel m(fixture::make_gigaam_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const auto& model = *static_cast<const GigaamModel*>(m.model);
  ggml_init_params init{gigaam_compute_context_bytes(model.hp), nullptr, true};
  ggml_context* ctx = ggml_init(init);
  LogCapture log;
  const GigaamGraph g = build_gigaam_encoder(ctx, model.weights, model.hp, 0, "CPU", 1, false);
  EXPECT_EQ(g.graph, nullptr);
  EXPECT_TRUE(log.contains("gigaam encoder: invalid arg (ctx="));
  EXPECT_TRUE(log.contains("n_mel_frames=0)"));
  ggml_free(ctx);
}

}  // namespace
}  // namespace zelcor::gigaam::test
