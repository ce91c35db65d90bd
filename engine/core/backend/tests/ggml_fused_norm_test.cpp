// The CPU backend computes a layer norm followed by its weight row (and bias row) as one pass over
// each row; the result must be the same bits the three separate ops give, which the test gets by
// keeping the intermediate results as graph outputs (so nothing is fused). Widths leave partial vectors,
// the rows are shared by several threads, and the activations have a batch dimension. Each case runs
// on every CPU module of the build that this machine can run, not only on the one ggml's registry keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "testkit/cpu_modules.h"
#include "testkit/gguf_fixture.h"

namespace {

struct NormCase {
  int64_t width;
  int64_t rows;
  int64_t batch;
  bool bias;
  int threads;
};

// y = norm(x) * w (+ b), with the intermediate results kept as outputs when `apart` is set.
std::vector<float> affine_norm(const NormCase& c, const zelcor::testkit::CpuModule& module, bool apart) {
  const std::vector<float> x = zelcor::testkit::seeded_values(31, static_cast<size_t>(c.width * c.rows * c.batch), 3.0f);
  const std::vector<float> w = zelcor::testkit::seeded_values(32, static_cast<size_t>(c.width));
  const std::vector<float> b = zelcor::testkit::seeded_values(33, static_cast<size_t>(c.width));

  ggml_backend_t backend = zelcor::testkit::cpu_module_backend_init(module, c.threads);
  EXPECT_NE(backend, nullptr);
  if (backend == nullptr) return {};
  ggml_init_params params{ggml_tensor_overhead() * 8 + ggml_graph_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* tx = ggml_new_tensor_3d(ctx, GGML_TYPE_F32, c.width, c.rows, c.batch);
  ggml_tensor* tw = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, c.width);
  ggml_tensor* tb = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, c.width);
  ggml_tensor* normed = ggml_norm(ctx, tx, 1e-5f);
  ggml_tensor* scaled = ggml_mul(ctx, normed, tw);
  ggml_tensor* out = c.bias ? ggml_add(ctx, scaled, tb) : scaled;
  ggml_cgraph* graph = ggml_new_graph(ctx);
  if (apart) {
    ggml_set_output(normed);
    ggml_set_output(scaled);
  }
  ggml_build_forward_expand(graph, out);
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
  EXPECT_NE(buffer, nullptr);
  ggml_backend_tensor_set(tx, x.data(), 0, ggml_nbytes(tx));
  ggml_backend_tensor_set(tw, w.data(), 0, ggml_nbytes(tw));
  ggml_backend_tensor_set(tb, b.data(), 0, ggml_nbytes(tb));
  EXPECT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
  std::vector<float> got(x.size());
  ggml_backend_tensor_get(out, got.data(), 0, ggml_nbytes(out));
  ggml_backend_buffer_free(buffer);
  ggml_free(ctx);
  ggml_backend_free(backend);
  return got;
}

TEST(GgmlFusedNormTest, GivesTheBitsOfTheSeparateOps) {
  const NormCase cases[] = {
      {768, 50, 1, true, 1},
      {768, 50, 2, true, 4},
      {37, 9, 3, true, 3},
      {5, 4, 1, true, 2},
      {768, 20, 1, false, 3},
      {100, 7, 2, false, 1},
  };
  ASSERT_FALSE(zelcor::testkit::runnable_cpu_modules().empty());
  for (const zelcor::testkit::CpuModule& module : zelcor::testkit::runnable_cpu_modules()) {
    SCOPED_TRACE(module.name);
    for (const NormCase& c : cases) {
      SCOPED_TRACE("width=" + std::to_string(c.width) + " rows=" + std::to_string(c.rows) +
                   " batch=" + std::to_string(c.batch) + " bias=" + std::to_string(c.bias) +
                   " threads=" + std::to_string(c.threads));
      const std::vector<float> fused = affine_norm(c, module, false);
      const std::vector<float> apart = affine_norm(c, module, true);
      ASSERT_EQ(fused.size(), apart.size());
      ASSERT_EQ(fused.size(), static_cast<size_t>(c.width * c.rows * c.batch));
      int64_t differ = 0;
      for (size_t i = 0; i < fused.size(); ++i) {
        if (std::memcmp(&fused[i], &apart[i], sizeof(float)) != 0 && differ++ < 5)
          ADD_FAILURE() << "element " << i << ": " << fused[i] << " vs " << apart[i];
      }
      EXPECT_EQ(differ, 0);
    }
  }
}

}  // namespace
