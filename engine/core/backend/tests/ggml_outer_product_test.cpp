// The CPU backend's F32 outer product (ggml_out_prod), the values' step of one query's attention:
// out[i, j] = sum over keys of v[i, key] * p[j, key], against a double-precision loop, at value widths
// around the vector steps (head widths 36 and 52 among them), key counts below, at and past the blocks
// of 32 keys that the backend multiplies and adds at once, several heads, threads and a row-strided view
// of the values (the layout of a cache). Each case runs on every CPU module this machine can run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "testkit/cpu_modules.h"
#include "testkit/gguf_fixture.h"

namespace {

struct OuterCase {
  int64_t width;    // values per key (rows of the result)
  int64_t keys;
  int64_t columns;  // columns of the probabilities (queries)
  int64_t heads;
  int64_t row_pad;  // extra floats between the values of successive keys
  int threads;
};

void check_outer_product(const OuterCase& c, const zelcor::testkit::CpuModule& module) {
  SCOPED_TRACE("width=" + std::to_string(c.width) + " keys=" + std::to_string(c.keys) +
               " columns=" + std::to_string(c.columns) + " heads=" + std::to_string(c.heads) +
               " row_pad=" + std::to_string(c.row_pad) + " threads=" + std::to_string(c.threads));
  const int64_t v_row = c.width + c.row_pad;
  const std::vector<float> v = zelcor::testkit::seeded_values(31, static_cast<size_t>(v_row * c.keys * c.heads));
  const std::vector<float> p = zelcor::testkit::seeded_values(32, static_cast<size_t>(c.columns * c.keys * c.heads));

  ggml_backend_t backend = zelcor::testkit::cpu_module_backend_init(module, c.threads);
  ASSERT_NE(backend, nullptr);
  ggml_init_params params{ggml_tensor_overhead() * 8 + ggml_graph_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* v_full = ggml_new_tensor_3d(ctx, GGML_TYPE_F32, v_row, c.keys, c.heads);
  ggml_tensor* v_view = ggml_view_3d(ctx, v_full, c.width, c.keys, c.heads, v_full->nb[1], v_full->nb[2], 0);
  ggml_tensor* tp = ggml_new_tensor_3d(ctx, GGML_TYPE_F32, c.columns, c.keys, c.heads);
  ggml_tensor* out = ggml_out_prod(ctx, v_view, tp);  // [width, columns, heads]
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, out);
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
  ASSERT_NE(buffer, nullptr);
  ggml_backend_tensor_set(v_full, v.data(), 0, ggml_nbytes(v_full));
  ggml_backend_tensor_set(tp, p.data(), 0, ggml_nbytes(tp));
  ASSERT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
  std::vector<float> got(static_cast<size_t>(c.width * c.columns * c.heads));
  ggml_backend_tensor_get(out, got.data(), 0, ggml_nbytes(out));

  int64_t wrong = 0;
  for (int64_t h = 0; h < c.heads; ++h) {
    for (int64_t j = 0; j < c.columns; ++j) {
      for (int64_t i = 0; i < c.width; ++i) {
        double sum = 0.0;
        double magnitude = 0.0;
        for (int64_t key = 0; key < c.keys; ++key) {
          const double term = double(v[(h * c.keys + key) * v_row + i]) * double(p[(h * c.keys + key) * c.columns + j]);
          sum += term;
          magnitude += std::fabs(term);
        }
        // F32 accumulation in any order stays within `keys` roundings of the summed magnitudes.
        const double bound = 1e-30 + static_cast<double>(c.keys) * 1.2e-7 * magnitude;
        const double value = got[(h * c.columns + j) * c.width + i];
        if (!(std::fabs(value - sum) <= bound) && wrong++ < 5)
          ADD_FAILURE() << "head " << h << " column " << j << " value " << i << ": " << value << " vs " << sum;
      }
    }
  }
  EXPECT_EQ(wrong, 0);

  ggml_backend_buffer_free(buffer);
  ggml_free(ctx);
  ggml_backend_free(backend);
}

TEST(GgmlOuterProductTest, MatchesPlainLoops) {
  const OuterCase cases[] = {
      // head widths past the vector block of 32 values, and around the vectors of 8
      {36, 70, 1, 3, 0, 1},
      {52, 70, 1, 3, 0, 2},
      {7, 64, 1, 2, 0, 1},
      {8, 33, 1, 2, 0, 1},
      {33, 32, 1, 1, 0, 1},
      {69, 100, 1, 2, 0, 3},
      // the widest rows kept in registers, and the first past them
      {64, 40, 1, 2, 0, 1},
      {65, 33, 1, 1, 0, 1},
      {16, 64, 2, 2, 4, 2},
      // fewer keys than a block of 32, several queries
      {36, 9, 2, 2, 0, 1},
      // values of a cache: rows at a stride, one query over many keys
      {36, 1249, 1, 2, 36 * 5, 2},
      {52, 97, 1, 4, 12, 3},
  };
  ASSERT_FALSE(zelcor::testkit::runnable_cpu_modules().empty());
  for (const zelcor::testkit::CpuModule& module : zelcor::testkit::runnable_cpu_modules()) {
    SCOPED_TRACE(module.name);
    for (const OuterCase& c : cases) check_outer_product(c, module);
  }
}

}  // namespace
