#include "unary_on_backend.h"

#include <gtest/gtest.h>

#include <ggml-backend.h>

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

}  // namespace zelcor::testkit
