// The CPU backend's F32 x F32 matrix product against plain double-precision loops, on shapes that leave
// partial row panels, partial column groups and partial depth blocks (panels of 32 rows, groups of 12
// columns and blocks of 3072 depth steps with AVX-512; 16, 6 and 1024 with AVX2), on several threads, on
// batched and broadcast operands (shared by the threads, or a slice per thread) and on a row-strided view
// of the first operand (the layout of attention keys); products with one to four columns (the one-column
// kernel for long rows and the dot product's vector tail); and the product followed by a bias row and
// SiLU, which the backend computes as one fused product. Each case runs on every CPU module of the build
// that this machine can run, not only on the one ggml's registry keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "testkit/cpu_modules.h"
#include "testkit/gguf_fixture.h"

namespace {

struct ProductCase {
  int64_t m;        // rows of the first operand (output rows)
  int64_t n;        // columns (rows of the second operand)
  int64_t k;        // depth
  int64_t batch_a;  // slices of the first operand, broadcast over the second's
  int64_t batch_b;
  int64_t a_row_pad;  // extra floats between rows of the first operand (a strided view)
  int threads;
};

std::string describe(const ProductCase& c) {
  return "m=" + std::to_string(c.m) + " n=" + std::to_string(c.n) + " k=" + std::to_string(c.k) +
         " batch=" + std::to_string(c.batch_a) + "/" + std::to_string(c.batch_b) +
         " row_pad=" + std::to_string(c.a_row_pad) + " threads=" + std::to_string(c.threads);
}

void check_product(const ProductCase& c, const zelcor::testkit::CpuModule& module) {
  SCOPED_TRACE(describe(c));
  const int64_t a_row = c.k + c.a_row_pad;
  const std::vector<float> a = zelcor::testkit::seeded_values(11, static_cast<size_t>(a_row * c.m * c.batch_a));
  const std::vector<float> b = zelcor::testkit::seeded_values(12, static_cast<size_t>(c.k * c.n * c.batch_b));

  ggml_backend_t backend = zelcor::testkit::cpu_module_backend_init(module, c.threads);
  ASSERT_NE(backend, nullptr);
  ggml_init_params params{ggml_tensor_overhead() * 8 + ggml_graph_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* a_full = ggml_new_tensor_3d(ctx, GGML_TYPE_F32, a_row, c.m, c.batch_a);
  ggml_tensor* a_view = ggml_view_3d(ctx, a_full, c.k, c.m, c.batch_a, a_full->nb[1], a_full->nb[2], 0);
  ggml_tensor* tb = ggml_new_tensor_3d(ctx, GGML_TYPE_F32, c.k, c.n, c.batch_b);
  ggml_tensor* product = ggml_mul_mat(ctx, a_view, tb);  // [m, n, batch_b]
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, product);
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
  ASSERT_NE(buffer, nullptr);
  ggml_backend_tensor_set(a_full, a.data(), 0, ggml_nbytes(a_full));
  ggml_backend_tensor_set(tb, b.data(), 0, ggml_nbytes(tb));
  ASSERT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
  std::vector<float> got(static_cast<size_t>(c.m * c.n * c.batch_b));
  ggml_backend_tensor_get(product, got.data(), 0, ggml_nbytes(product));

  int64_t wrong = 0;
  for (int64_t s = 0; s < c.batch_b; ++s) {
    const int64_t sa = s / (c.batch_b / c.batch_a);
    for (int64_t j = 0; j < c.n; ++j) {
      for (int64_t i = 0; i < c.m; ++i) {
        double sum = 0.0;
        double magnitude = 0.0;
        for (int64_t l = 0; l < c.k; ++l) {
          const double term = double(a[(sa * c.m + i) * a_row + l]) * double(b[(s * c.n + j) * c.k + l]);
          sum += term;
          magnitude += std::fabs(term);
        }
        // F32 accumulation in any order stays within k roundings of the summed magnitudes.
        const double bound = 1e-30 + static_cast<double>(c.k) * 1.2e-7 * magnitude;
        const double value = got[(s * c.n + j) * c.m + i];
        if (!(std::fabs(value - sum) <= bound) && wrong++ < 5)
          ADD_FAILURE() << "slice " << s << " row " << i << " column " << j << ": " << value << " vs " << sum;
      }
    }
  }
  EXPECT_EQ(wrong, 0);

  ggml_backend_buffer_free(buffer);
  ggml_free(ctx);
  ggml_backend_free(backend);
}

template <size_t N>
void check_on_every_module(const ProductCase (&cases)[N]) {
  ASSERT_FALSE(zelcor::testkit::runnable_cpu_modules().empty());
  for (const zelcor::testkit::CpuModule& module : zelcor::testkit::runnable_cpu_modules()) {
    SCOPED_TRACE(module.name);
    for (const ProductCase& c : cases) check_product(c, module);
  }
}

TEST(GgmlPackedProductTest, MatchesPlainLoopsOnOddShapes) {
  const ProductCase cases[] = {
      // the smallest shape the packed product takes, and shapes around its panel, group and depth blocks
      {16, 4, 1, 1, 1, 0, 1},
      {16, 6, 8, 1, 1, 0, 1},
      {17, 5, 15, 1, 1, 0, 1},
      {24, 7, 9, 1, 1, 0, 2},
      {31, 11, 16, 1, 1, 0, 1},
      {33, 13, 17, 1, 1, 0, 1},
      {47, 25, 255, 1, 1, 0, 1},
      {64, 24, 256, 1, 1, 0, 1},
      {65, 37, 257, 1, 1, 0, 1},
      {100, 251, 513, 1, 1, 0, 1},
      {70, 30, 767, 1, 1, 0, 1},
      {70, 30, 769, 1, 1, 0, 2},
      {50, 19, 1023, 1, 1, 0, 1},
      {50, 19, 1024, 1, 1, 0, 1},
      {50, 19, 1025, 1, 1, 0, 2},
      {33, 26, 1600, 1, 1, 0, 3},
      {34, 45, 2049, 1, 1, 0, 1},
      // depth 3072 puts the rows of both operands a multiple of 4 KiB apart
      {40, 27, 3072, 1, 1, 0, 1},
      {36, 14, 3100, 1, 1, 0, 2},
      // too few panels for the threads: the column blocks narrow
      {19, 263, 70, 1, 1, 0, 3},
      {129, 50, 300, 1, 1, 0, 4},
      // one product per slice, with the first operand broadcast, and a row-strided first operand
      {48, 29, 33, 1, 3, 0, 2},
      {37, 16, 48, 4, 4, 720, 3},
      // at least as many slices as threads: each thread computes whole slices alone
      {37, 29, 50, 5, 5, 0, 4},
      {20, 13, 48, 8, 8, 720, 3},
      {33, 17, 300, 2, 6, 0, 3},
      {256, 250, 48, 16, 16, 0, 4},
      // below the packed product's minimum: the other kernels
      {15, 9, 20, 1, 1, 0, 1},
      {40, 3, 20, 1, 1, 0, 2},
  };
  check_on_every_module(cases);
}

// One to four columns: one column over rows of 1024 values or more takes the matrix-vector kernel
// (blocks of 4 rows, split over threads and slices), shorter rows one dot product a row; both end a row
// by vectors of 8, the last one masked.
TEST(GgmlPackedProductTest, MatchesPlainLoopsWithFewColumns) {
  const ProductCase cases[] = {
      // the matrix-vector kernel: row counts off its blocks of 4 and 16 rows, depths off 8 and 16
      {67, 1, 1024, 1, 1, 0, 1},
      {37, 1, 1031, 1, 1, 0, 2},
      {21, 1, 2049, 1, 1, 0, 1},
      {130, 1, 1100, 1, 1, 0, 3},
      {1, 1, 1024, 1, 1, 0, 1},
      // fewer blocks of rows than threads, ranges crossing slices, broadcast and row-strided weights
      {3, 1, 1500, 1, 1, 0, 4},
      {50, 1, 1024, 3, 3, 0, 4},
      {45, 1, 1030, 2, 4, 20, 3},
      // one dot product a row: attention heads' depths (a query's scores over a cache of keys, whose
      // rows lie at a stride), a decoder layer's and depths around the vector steps
      {37, 1, 36, 1, 1, 0, 1},
      {1249, 1, 36, 2, 2, 36 * 3, 3},
      {70, 1, 52, 2, 4, 52, 2},
      {130, 1, 320, 1, 1, 0, 1},
      {66, 1, 1023, 1, 1, 0, 1},
      {9, 1, 1, 1, 1, 0, 1},
      {5, 1, 7, 1, 1, 0, 1},
      // two to four columns
      {35, 2, 52, 1, 1, 0, 1},
      {34, 3, 1024, 1, 1, 0, 3},
      {33, 4, 1023, 1, 1, 0, 1},
  };
  check_on_every_module(cases);
}

struct FusedCase {
  int64_t m;
  int64_t n;
  int64_t k;
  bool silu;
  bool keep_product;  // the bare product is a graph output too, so it is not fused away
  int threads;
};

// product + bias (+ SiLU) against plain loops; the bias differs per output row.
void check_fused(const FusedCase& c, const zelcor::testkit::CpuModule& module) {
  SCOPED_TRACE("m=" + std::to_string(c.m) + " n=" + std::to_string(c.n) + " k=" + std::to_string(c.k) +
               " silu=" + std::to_string(c.silu) + " keep_product=" + std::to_string(c.keep_product) +
               " threads=" + std::to_string(c.threads));
  const std::vector<float> a = zelcor::testkit::seeded_values(21, static_cast<size_t>(c.k * c.m));
  const std::vector<float> b = zelcor::testkit::seeded_values(22, static_cast<size_t>(c.k * c.n));
  // wide enough that SiLU sees large negative and positive inputs
  const std::vector<float> bias = zelcor::testkit::seeded_values(23, static_cast<size_t>(c.m), 4.0f);

  ggml_backend_t backend = zelcor::testkit::cpu_module_backend_init(module, c.threads);
  ASSERT_NE(backend, nullptr);
  ggml_init_params params{ggml_tensor_overhead() * 8 + ggml_graph_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* ta = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, c.k, c.m);
  ggml_tensor* tb = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, c.k, c.n);
  ggml_tensor* tbias = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, c.m);
  ggml_tensor* product = ggml_mul_mat(ctx, ta, tb);
  ggml_tensor* out = ggml_add(ctx, product, tbias);
  if (c.silu) out = ggml_silu(ctx, out);
  ggml_cgraph* graph = ggml_new_graph(ctx);
  if (c.keep_product) {
    ggml_set_output(product);
    ggml_build_forward_expand(graph, product);
  }
  ggml_build_forward_expand(graph, out);
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
  ASSERT_NE(buffer, nullptr);
  ggml_backend_tensor_set(ta, a.data(), 0, ggml_nbytes(ta));
  ggml_backend_tensor_set(tb, b.data(), 0, ggml_nbytes(tb));
  ggml_backend_tensor_set(tbias, bias.data(), 0, ggml_nbytes(tbias));
  ASSERT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
  std::vector<float> got(static_cast<size_t>(c.m * c.n));
  ggml_backend_tensor_get(out, got.data(), 0, ggml_nbytes(out));

  int64_t wrong = 0;
  for (int64_t j = 0; j < c.n; ++j) {
    for (int64_t i = 0; i < c.m; ++i) {
      double sum = bias[static_cast<size_t>(i)];
      double magnitude = std::fabs(sum);
      for (int64_t l = 0; l < c.k; ++l) {
        const double term = double(a[i * c.k + l]) * double(b[j * c.k + l]);
        sum += term;
        magnitude += std::fabs(term);
      }
      double expected = sum;
      double bound = 1e-30 + static_cast<double>(c.k + 1) * 1.2e-7 * magnitude;
      if (c.silu) {
        expected = sum / (1.0 + std::exp(-sum));
        // SiLU's slope stays within 1.1, and its single-precision form adds a few roundings of its value.
        bound = 1.1 * bound + 1e-6 * std::fabs(expected) + 1e-30;
      }
      const double value = got[static_cast<size_t>(j * c.m + i)];
      if (!(std::fabs(value - expected) <= bound) && wrong++ < 5)
        ADD_FAILURE() << "row " << i << " column " << j << ": " << value << " vs " << expected;
    }
  }
  EXPECT_EQ(wrong, 0);

  ggml_backend_buffer_free(buffer);
  ggml_free(ctx);
  ggml_backend_free(backend);
}

TEST(GgmlPackedProductTest, AddsTheBiasAndSiluToTheProduct) {
  const FusedCase cases[] = {
      {16, 4, 1, false, false, 1},
      {33, 13, 17, false, false, 1},
      {65, 37, 257, true, false, 1},
      {40, 29, 1000, true, false, 2},
      {100, 251, 513, true, false, 4},
      {129, 50, 300, false, false, 3},
      {19, 263, 70, true, false, 3},
      // the product is used beyond the add: computed on its own, then added to
      {65, 37, 257, true, true, 2},
      // below the packed product's minimum
      {15, 9, 20, true, false, 2},
  };
  ASSERT_FALSE(zelcor::testkit::runnable_cpu_modules().empty());
  for (const zelcor::testkit::CpuModule& module : zelcor::testkit::runnable_cpu_modules()) {
    SCOPED_TRACE(module.name);
    for (const FusedCase& c : cases) check_fused(c, module);
  }
}

}  // namespace
