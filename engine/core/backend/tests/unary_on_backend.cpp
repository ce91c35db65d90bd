#include "unary_on_backend.h"

#include <gtest/gtest.h>

#include <string>

#include <ggml-backend.h>

#include "testkit/gguf_fixture.h"

namespace zelcor::testkit {

std::vector<float> unary_on_backend(ggml_tensor* (*op)(ggml_context*, ggml_tensor*), const std::vector<float>& x,
                                    int64_t width, int threads, const CpuModule& module) {
  ggml_backend_t backend = cpu_module_backend_init(module, threads);
  EXPECT_NE(backend, nullptr);
  if (backend == nullptr) return {};
  const int64_t rows = static_cast<int64_t>(x.size()) / width;
  ggml_init_params params{4 * ggml_tensor_overhead() + ggml_graph_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* tx = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, width, rows);
  ggml_tensor* out = op(ctx, tx);
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, out);
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
  EXPECT_NE(buffer, nullptr);
  ggml_backend_tensor_set(tx, x.data(), 0, ggml_nbytes(tx));
  EXPECT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
  std::vector<float> got(x.size());
  ggml_backend_tensor_get(out, got.data(), 0, ggml_nbytes(out));
  ggml_backend_buffer_free(buffer);
  ggml_free(ctx);
  ggml_backend_free(backend);
  return got;
}

void unary_on_every_module(ggml_tensor* (*op)(ggml_context*, ggml_tensor*), std::span<const UnaryCase> cases,
                           uint64_t seed, float scale, const std::vector<float>& specials, size_t stride,
                           const std::function<void(const std::vector<float>& x, const std::vector<float>& got)>& check) {
  ASSERT_FALSE(runnable_cpu_modules().empty());
  for (const CpuModule& module : runnable_cpu_modules()) {
    SCOPED_TRACE(module.name);
    for (const UnaryCase& c : cases) {
      SCOPED_TRACE("width=" + std::to_string(c.width) + " rows=" + std::to_string(c.rows) +
                   " threads=" + std::to_string(c.threads));
      std::vector<float> x = seeded_values(seed, static_cast<size_t>(c.width * c.rows), scale);
      for (size_t i = 0; i < x.size(); i += stride) x[i] = specials[(i / stride) % specials.size()];
      const std::vector<float> got = unary_on_backend(op, x, c.width, c.threads, module);
      ASSERT_EQ(got.size(), x.size());
      check(x, got);
    }
  }
}

}  // namespace zelcor::testkit
