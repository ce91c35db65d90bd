// The CPU backend computes a feed-forward layer, W2 silu(W1 x + b1) + b2 with both weights held as
// panels, as one computation whose first product leaves the hidden activations packed for the second.
// The result must be the same bits the ops give apart, which the test gets by keeping the hidden
// activations as a graph output (so they are written and nothing past the first product is fused).
// The fused computation keeps the packed x in the hidden activations' own memory instead, which tells
// the two apart. Column counts leave partial groups; the weights fill whole panels, as panels do. Each
// case runs on every CPU module of the build that this machine can run and that holds panels (the
// AVX2 and AVX-512 ones), not only on the one ggml's registry keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/weights/panel_weights.h"
#include "support/ci_prerequisite.h"
#include "testkit/cpu_modules.h"
#include "testkit/gguf_fixture.h"
#include "testkit/panel_backend.h"

namespace {

using zelcor::testkit::seeded_values;

struct LayerCase {
  int64_t input;   // features of x
  int64_t hidden;  // rows of W1
  int64_t output;  // rows of W2
  int64_t columns;
  int threads;
  bool panels;  // whether the weights are held as panels
  bool fused;   // whether the layer is expected to be one computation
};

struct Layer {
  std::vector<float> out;
  std::vector<float> hidden;  // what the hidden activations' memory holds afterwards
  bool weights_in_panels = false;
};

Layer feed_forward(const LayerCase& c, const zelcor::testkit::CpuModule& module, bool apart) {
  const std::vector<float> x = seeded_values(51, static_cast<size_t>(c.input * c.columns));
  const std::vector<float> w1 = seeded_values(52, static_cast<size_t>(c.input * c.hidden));
  const std::vector<float> b1 = seeded_values(53, static_cast<size_t>(c.hidden));
  const std::vector<float> w2 = seeded_values(54, static_cast<size_t>(c.hidden * c.output));
  const std::vector<float> b2 = seeded_values(55, static_cast<size_t>(c.output));

  Layer layer;
  ggml_backend_t backend = zelcor::testkit::cpu_module_backend_init(module, c.threads);
  EXPECT_NE(backend, nullptr);
  if (backend == nullptr) return layer;
  ggml_init_params params{ggml_tensor_overhead() * 16 + ggml_graph_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* tx = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, c.input, c.columns);
  ggml_tensor* tw1 = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, c.input, c.hidden);
  ggml_tensor* tb1 = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, c.hidden);
  ggml_tensor* tw2 = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, c.hidden, c.output);
  ggml_tensor* tb2 = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, c.output);
  ggml_tensor* hidden = ggml_silu(ctx, ggml_add(ctx, ggml_mul_mat(ctx, tw1, tx), tb1));
  ggml_tensor* out = ggml_add(ctx, ggml_mul_mat(ctx, tw2, hidden), tb2);
  if (apart) ggml_set_output(hidden);
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, out);
  ggml_backend_buffer_t panel_buffer = c.panels ? zelcor::alloc_panel_weights(backend, {tw1, tw2}) : nullptr;
  layer.weights_in_panels =
      panel_buffer != nullptr && tw1->buffer == panel_buffer && tw2->buffer == panel_buffer;
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
  EXPECT_NE(buffer, nullptr);
  ggml_backend_tensor_set(tx, x.data(), 0, ggml_nbytes(tx));
  ggml_backend_tensor_set(tw1, w1.data(), 0, ggml_nbytes(tw1));
  ggml_backend_tensor_set(tb1, b1.data(), 0, ggml_nbytes(tb1));
  ggml_backend_tensor_set(tw2, w2.data(), 0, ggml_nbytes(tw2));
  ggml_backend_tensor_set(tb2, b2.data(), 0, ggml_nbytes(tb2));
  EXPECT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
  layer.out.resize(static_cast<size_t>(ggml_nelements(out)));
  ggml_backend_tensor_get(out, layer.out.data(), 0, ggml_nbytes(out));
  layer.hidden.resize(static_cast<size_t>(ggml_nelements(hidden)));
  ggml_backend_tensor_get(hidden, layer.hidden.data(), 0, ggml_nbytes(hidden));
  ggml_backend_buffer_free(buffer);
  if (panel_buffer != nullptr) ggml_backend_buffer_free(panel_buffer);
  ggml_free(ctx);
  ggml_backend_free(backend);
  return layer;
}

TEST(PanelFeedForwardTest, GivesTheBitsOfTheSeparateOps) {
  const std::vector<const zelcor::testkit::CpuModule*> modules = zelcor::testkit::panel_cpu_modules();
  if (modules.empty()) QUORVEL_MISSING_PREREQUISITE("no CPU module here holds F32 panels (they need AVX2)");
  const LayerCase cases[] = {
      // an encoder's feed-forward layer
      {768, 3072, 768, 250, 4, true, true},
      {64, 256, 64, 37, 1, true, true},
      // a first product as deep as one whole depth block on AVX2
      {1024, 2048, 64, 13, 2, true, true},
      // the fewest columns the packed product takes, and one partial group on more threads than panels
      {16, 64, 32, 4, 3, true, true},
      {48, 128, 96, 13, 2, true, true},
      // computed apart: depth past one block of the first product, the packed x larger than the hidden
      // activations, or weights held as rows
      {3100, 64, 32, 20, 2, true, false},
      {100, 64, 32, 4, 3, true, false},
      {64, 256, 64, 37, 2, false, false},
  };
  for (const zelcor::testkit::CpuModule* module : modules) {
    SCOPED_TRACE(module->name);
    for (const LayerCase& c : cases) {
      SCOPED_TRACE("input=" + std::to_string(c.input) + " hidden=" + std::to_string(c.hidden) +
                   " output=" + std::to_string(c.output) + " columns=" + std::to_string(c.columns) +
                   " threads=" + std::to_string(c.threads) + " panels=" + std::to_string(c.panels));
      const Layer fused = feed_forward(c, *module, false);
      const Layer apart = feed_forward(c, *module, true);
      ASSERT_EQ(fused.weights_in_panels, c.panels);
      ASSERT_EQ(fused.out.size(), apart.out.size());
      EXPECT_EQ(std::memcmp(fused.out.data(), apart.out.data(), apart.out.size() * sizeof(float)), 0);
      const bool hidden_written =
          std::memcmp(fused.hidden.data(), apart.hidden.data(), apart.hidden.size() * sizeof(float)) == 0;
      EXPECT_EQ(hidden_written, !c.fused);
    }
  }
}

}  // namespace
