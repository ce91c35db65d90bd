#include "interleaved_product.h"

#include <gtest/gtest.h>

#include <cmath>

#include <ggml-backend.h>

#include "core/weights/panel_weights.h"

namespace zelcor::backend_test {

std::string describe(const ProductShape& s) {
  return "depth=" + std::to_string(s.depth) + " rows=" + std::to_string(s.rows) +
         " columns=" + std::to_string(s.columns) + " batch=" + std::to_string(s.batch) +
         " threads=" + std::to_string(s.threads);
}

void compute_interleaved_product(const testkit::CpuModule& module, ggml_type type, const std::vector<uint8_t>& stored,
                                 const std::vector<float>& x, const ProductShape& s, std::vector<float>& out) {
  ggml_backend_t backend = testkit::cpu_module_backend_init(module, s.threads);
  ASSERT_NE(backend, nullptr);
  ggml_init_params params{ggml_tensor_overhead() * 4 + ggml_graph_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* tw = ggml_new_tensor_2d(ctx, type, s.depth, s.rows);
  ggml_tensor* tx = ggml_new_tensor_3d(ctx, GGML_TYPE_F32, s.depth, s.columns, s.batch);
  ggml_tensor* product = ggml_mul_mat(ctx, tw, tx);
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, product);
  ggml_backend_buffer_t interleaved = alloc_panel_weights(backend, {tw});
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
  const bool held = interleaved != nullptr && tw->buffer == interleaved && buffer != nullptr &&
                    stored.size() == ggml_nbytes(tw) && x.size() * sizeof(float) == ggml_nbytes(tx);
  if (held) {
    ggml_backend_tensor_set(tw, stored.data(), 0, ggml_nbytes(tw));
    ggml_backend_tensor_set(tx, x.data(), 0, ggml_nbytes(tx));
    const std::vector<float> stale(static_cast<size_t>(ggml_nelements(product)), std::nanf(""));
    ggml_backend_tensor_set(product, stale.data(), 0, ggml_nbytes(product));
    EXPECT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
    out.resize(static_cast<size_t>(ggml_nelements(product)));
    ggml_backend_tensor_get(product, out.data(), 0, ggml_nbytes(product));
  }
  if (buffer != nullptr) ggml_backend_buffer_free(buffer);
  if (interleaved != nullptr) ggml_backend_buffer_free(interleaved);
  ggml_free(ctx);
  ggml_backend_free(backend);
  ASSERT_TRUE(held) << "the weight was not held interleaved, or a size does not match";
}

void expect_matches_reference(const std::vector<float>& out, const ProductShape& s,
                              const std::function<ReferenceSum(int64_t row, int64_t column)>& reference,
                              double relative_bound) {
  ASSERT_EQ(out.size(), static_cast<size_t>(s.rows * s.columns * s.batch));
  int64_t wrong = 0;
  for (int64_t j = 0; j < s.columns * s.batch; ++j) {
    for (int64_t i = 0; i < s.rows; ++i) {
      const ReferenceSum expected = reference(i, j);
      const double bound = 1e-30 + relative_bound * expected.magnitude;
      const double value = out[static_cast<size_t>(j * s.rows + i)];
      if (!(std::fabs(value - expected.sum) <= bound) && wrong++ < 5)
        ADD_FAILURE() << "activation row " << j << " output row " << i << ": " << value << " vs " << expected.sum;
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace zelcor::backend_test
