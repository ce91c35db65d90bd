// The graph pieces after the encoder against the double-precision reference: one transformer
// block, the whole head, and the relative-position rows the encoder takes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include "core/conformer/fastconformer_encoder.h"
#include "loaded_sortformer.h"
#include "models/sortformer/sortformer_graph.h"
#include "testkit/gguf_fixture.h"
#include "testkit/reference_ops.h"

namespace zelcor::sortformer::test {
namespace {

using fixture::SortformerFixtureSpec;

// One graph over an input x [width, T], computed on the model's backend.
struct HeadRun {
  HeadRun(const SortformerModel& model, int64_t width, int64_t t, const std::vector<float>& x,
          const std::function<ggml_tensor*(ggml_context*, ggml_tensor*)>& build) {
    ggml_init_params params{256 * ggml_tensor_overhead() + ggml_graph_overhead(), nullptr, true};
    ctx = ggml_init(params);
    ggml_tensor* in = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, width, t);
    ggml_set_input(in);
    ggml_tensor* out = build(ctx, in);
    ggml_set_output(out);
    ggml_cgraph* graph = ggml_new_graph(ctx);
    ggml_build_forward_expand(graph, out);
    buffer = ggml_backend_alloc_ctx_tensors(ctx, model.backend);
    ggml_backend_tensor_set(in, x.data(), 0, ggml_nbytes(in));
    EXPECT_EQ(ggml_backend_graph_compute(model.backend, graph), GGML_STATUS_SUCCESS);
    result.resize(static_cast<size_t>(ggml_nelements(out)));
    ggml_backend_tensor_get(out, result.data(), 0, result.size() * sizeof(float));
  }
  ~HeadRun() {
    ggml_backend_buffer_free(buffer);
    ggml_free(ctx);
  }
  ggml_context* ctx = nullptr;
  ggml_backend_buffer_t buffer = nullptr;
  std::vector<float> result;
};

class SortformerGraph : public ::testing::Test {
 protected:
  static constexpr int64_t kFrames = 7;
  SortformerFixtureSpec spec_;
  LoadedSortformer m_{spec_};
};

TEST_F(SortformerGraph, TransformerBlockMatchesTheReference) {
  ASSERT_EQ(m_.status(), ZELCOR_OK);
  const std::vector<float> x = testkit::seeded_values(5, 16 * kFrames, 1.5f);
  for (int index : {0, 1}) {
    const HeadRun run(m_.model(), 16, kFrames, x, [&](ggml_context* ctx, ggml_tensor* in) {
      return sortformer_transformer_block(ctx, m_.model().net.head.blocks[static_cast<size_t>(index)], in, 2);
    });
    const Vec expected = reference_transformer_block(weight_values(m_.model().weights_ctx), "", index,
                                                     head_dims(spec_), testkit::ref::to_double(x), kFrames);
    EXPECT_LT(testkit::ref::max_relative_error(run.result, expected), 1e-4) << "block " << index;
  }
}

TEST_F(SortformerGraph, HeadGivesTheReferenceProbabilities) {
  ASSERT_EQ(m_.status(), ZELCOR_OK);
  const std::vector<float> x = testkit::seeded_values(6, 16 * kFrames, 2.0f);
  const HeadRun run(m_.model(), 16, kFrames, x, [&](ggml_context* ctx, ggml_tensor* in) {
    return sortformer_head(ctx, m_.model().net.head, m_.model().net.hparams, in).probs;
  });
  const Vec expected =
      reference_head(weight_values(m_.model().weights_ctx), "", head_dims(spec_), testkit::ref::to_double(x), kFrames);
  ASSERT_EQ(run.result.size(), static_cast<size_t>(4 * kFrames));
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(run.result[i], expected[i], 1e-5) << i;
}

TEST(SortformerEncoderOptions, ConvolutionKernelsFollowTheBackendAndTheEnvironment) {
  struct Case {
    const char* backend;
    const char* variable;  // set to "1"
    bool subsampling_depthwise, layer_depthwise, pointwise;
  };
  const Case cases[] = {
      {"CPU", nullptr, true, true, true},
      {"Metal", nullptr, false, true, true},
      {"metal0", nullptr, false, true, true},
      {nullptr, nullptr, true, true, true},
      {"Vulkan0", nullptr, true, true, false},
      {"Metal", "ZELCOR_CONV_DIRECT_DW", true, true, true},
      {"CPU", "ZELCOR_CONV_NO_DIRECT_DW", false, false, true},
      {"CPU", "ZELCOR_CONV_NO_DIRECT_PW", true, true, false},
  };
  const SortformerHParams hp;
  for (const Case& c : cases) {
    if (c.variable != nullptr) ::setenv(c.variable, "1", 1);
    const FastConformerOptions o = sortformer_encoder_options(hp, c.backend, true);
    if (c.variable != nullptr) ::unsetenv(c.variable);
    const std::string what = std::string(c.backend ? c.backend : "(none)") + " " + (c.variable ? c.variable : "");
    EXPECT_EQ(o.subsampling.direct_depthwise, c.subsampling_depthwise) << what;
    EXPECT_EQ(o.layer.direct_depthwise, c.layer_depthwise) << what;
    EXPECT_EQ(o.layer.direct_pointwise, c.pointwise) << what;
    EXPECT_FALSE(o.subsampling.direct_conv0) << what;
    EXPECT_FALSE(o.subsampling.causal) << what;
  }
}

TEST(SortformerPositions, TwoFramesOfWidthFourCountDownFromOne) {
  // Rows for positions 1, 0 and -1; values sin(p w0), cos(p w0), sin(p w1), cos(p w1), w1 = 1/100.
  const std::vector<float> table = rel_pos_table(3, 1, 4);
  const double expected[] = {std::sin(1.0), std::cos(1.0), std::sin(0.01), std::cos(0.01),  //
                             0.0,           1.0,           0.0,            1.0,             //
                             -std::sin(1.0), std::cos(1.0), -std::sin(0.01), std::cos(0.01)};
  ASSERT_EQ(table.size(), 12u);
  for (size_t i = 0; i < table.size(); ++i) EXPECT_NEAR(table[i], expected[i], 1e-6) << i;
}

}  // namespace
}  // namespace zelcor::sortformer::test
