#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ggml-alloc.h"
#include "ggml-backend.h"
#include "ggml.h"

namespace {

// C[i][j] = sum_k A[i][k] * B[j][k]; A is rows x inner, B is cols x inner (ggml's layout).
std::vector<double> reference_product(const std::vector<float>& a, const std::vector<float>& b, int rows,
                                      int cols, int inner) {
  std::vector<double> c(static_cast<size_t>(rows) * cols, 0.0);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      double sum = 0.0;
      for (int k = 0; k < inner; ++k) sum += double(a[i * inner + k]) * double(b[j * inner + k]);
      c[static_cast<size_t>(j) * rows + i] = sum;
    }
  return c;
}

TEST(GgmlCpuBackend, GraphMatrixProductMatchesPlainLoops) {
  constexpr int rows = 37, cols = 19, inner = 64;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> a(rows * inner), b(cols * inner);
  for (auto& v : a) v = dist(rng);
  for (auto& v : b) v = dist(rng);

  // The CPU backend is a module of the cached build, chosen for this CPU when it is loaded.
  ggml_backend_load_all_from_path(QUORVEL_GGML_MODULE_DIR);
  ggml_backend_t backend = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
  ASSERT_NE(backend, nullptr);
  ggml_init_params params{ggml_tensor_overhead() * 8 + ggml_graph_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* ta = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, inner, rows);
  ggml_tensor* tb = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, inner, cols);
  ggml_tensor* tc = ggml_mul_mat(ctx, ta, tb);  // ne = [rows, cols]
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, tc);
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
  ASSERT_NE(buffer, nullptr);
  ggml_backend_tensor_set(ta, a.data(), 0, ggml_nbytes(ta));
  ggml_backend_tensor_set(tb, b.data(), 0, ggml_nbytes(tb));
  ASSERT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);

  std::vector<float> c(rows * cols);
  ggml_backend_tensor_get(tc, c.data(), 0, ggml_nbytes(tc));
  const auto expected = reference_product(a, b, rows, cols, inner);
  for (size_t i = 0; i < c.size(); ++i) EXPECT_NEAR(c[i], expected[i], 1e-5 * std::max(1.0, std::fabs(expected[i])));

  ggml_backend_buffer_free(buffer);
  ggml_free(ctx);
  ggml_backend_free(backend);
}

}  // namespace
