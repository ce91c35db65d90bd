// The CPU backend's product of a Q8_0 matrix held interleaved by sixteen rows (the CPU modules with
// AVX2, AVX-VNNI or AVX-512 VNNI each have their own kernel) by F32 activations, against the
// double-precision product of the quantised operands. The activations are chosen so that quantising
// them to Q8_0 is exact: each block of 32 holds integers up to 127 in magnitude times its own power of
// two, with one of magnitude 127, so the expected value holds no rounding of the activations and a
// fault in a block's or a row's scale, in a quant's sign or in the interleave shows as a wrong sum.
// The weights hold the extreme quants 127 and -128. Shapes leave partial groups of four activation
// rows (those rows take the one-row kernel), a last block of sixteen weight rows without its pair
// (AVX-512 takes two at a time), one-block and long depths, batches of activations and several
// threads; the output starts as NaN. Each case runs on every CPU module of the build that this
// machine can run and that interleaves Q8_0 matrices.
#include <gtest/gtest.h>

#include <cmath>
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

struct Q8ProductCase {
  int64_t depth;
  int64_t rows;     // of the weight: output rows
  int64_t columns;  // activation rows
  int64_t batch;    // slices of activations against the one weight
  int threads;
};

std::string describe_q8_case(const Q8ProductCase& c) {
  return "depth=" + std::to_string(c.depth) + " rows=" + std::to_string(c.rows) +
         " columns=" + std::to_string(c.columns) + " batch=" + std::to_string(c.batch) +
         " threads=" + std::to_string(c.threads);
}

// Activations whose Q8_0 blocks are exact: integers in [-127, 127] times 2^-e, e from 2 to 9 per block.
std::vector<float> exact_activations(int64_t depth, int64_t rows) {
  const std::vector<float> noise = zelcor::testkit::seeded_values(52, static_cast<size_t>(depth * rows));
  std::vector<float> x(noise.size());
  const int64_t blocks = depth / 32;
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t b = 0; b < blocks; ++b) {
      const float step = std::ldexp(1.0f, -static_cast<int>(2 + (r * 3 + b * 5) % 8));
      for (int64_t i = 0; i < 32; ++i) {
        const size_t at = static_cast<size_t>(r * depth + b * 32 + i);
        x[at] = std::nearbyint(noise[at] * 127.0f) * step;
      }
      x[static_cast<size_t>(r * depth + b * 32 + (r + b) % 32)] = ((r + b) % 2 ? -127.0f : 127.0f) * step;
    }
  }
  return x;
}

// Q8_0 data of seeded weights, the first two quants of every block of each row set to -128 and 127.
std::vector<uint8_t> stored_weights(int64_t depth, int64_t rows) {
  const std::vector<float> w = zelcor::testkit::seeded_values(51, static_cast<size_t>(depth * rows));
  std::vector<uint8_t> data = zelcor::testkit::encode_tensor_data(GGML_TYPE_Q8_0, w, depth);
  const size_t block_bytes = sizeof(ggml_fp16_t) + 32;
  for (size_t at = 0; at < data.size(); at += block_bytes) {
    data[at + sizeof(ggml_fp16_t)] = static_cast<uint8_t>(-128);
    data[at + sizeof(ggml_fp16_t) + 1] = 127;
  }
  return data;
}

void check_q8_product(const Q8ProductCase& c, const zelcor::testkit::CpuModule& module) {
  SCOPED_TRACE(describe_q8_case(c));
  const std::vector<uint8_t> stored = stored_weights(c.depth, c.rows);
  std::vector<float> w(static_cast<size_t>(c.depth * c.rows));
  ggml_get_type_traits(GGML_TYPE_Q8_0)->to_float(stored.data(), w.data(), static_cast<int64_t>(w.size()));
  const std::vector<float> x = exact_activations(c.depth, c.columns * c.batch);

  ggml_backend_t backend = zelcor::testkit::cpu_module_backend_init(module, c.threads);
  ASSERT_NE(backend, nullptr);
  ggml_init_params params{ggml_tensor_overhead() * 4 + ggml_graph_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* tw = ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, c.depth, c.rows);
  ggml_tensor* tx = ggml_new_tensor_3d(ctx, GGML_TYPE_F32, c.depth, c.columns, c.batch);
  ggml_tensor* product = ggml_mul_mat(ctx, tw, tx);  // [rows, columns, batch]
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, product);
  ggml_backend_buffer_t interleaved = zelcor::alloc_panel_weights(backend, {tw});
  ASSERT_NE(interleaved, nullptr);
  ASSERT_EQ(tw->buffer, interleaved);
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(stored.size(), ggml_nbytes(tw));
  ggml_backend_tensor_set(tw, stored.data(), 0, ggml_nbytes(tw));
  ggml_backend_tensor_set(tx, x.data(), 0, ggml_nbytes(tx));
  // The AVX2 kernel adds each block's sums into its output rows: they hold NaN before the product, so
  // a row not started from zero shows.
  const std::vector<float> stale(static_cast<size_t>(ggml_nelements(product)), std::nanf(""));
  ggml_backend_tensor_set(product, stale.data(), 0, ggml_nbytes(product));
  ASSERT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
  std::vector<float> got(static_cast<size_t>(ggml_nelements(product)));
  ggml_backend_tensor_get(product, got.data(), 0, ggml_nbytes(product));

  int64_t wrong = 0;
  for (int64_t j = 0; j < c.columns * c.batch; ++j) {
    for (int64_t i = 0; i < c.rows; ++i) {
      double sum = 0.0;
      double magnitude = 0.0;
      for (int64_t l = 0; l < c.depth; ++l) {
        const double term = double(w[i * c.depth + l]) * double(x[j * c.depth + l]);
        sum += term;
        magnitude += std::fabs(term);
      }
      // Each block's integer sum is exact; its scaling and the sum over blocks round a few times each.
      const double bound = 1e-30 + static_cast<double>(c.depth / 32 + 4) * 1.2e-7 * magnitude;
      const double value = got[static_cast<size_t>(j * c.rows + i)];
      if (!(std::fabs(value - sum) <= bound) && wrong++ < 5)
        ADD_FAILURE() << "activation row " << j << " output row " << i << ": " << value << " vs " << sum;
    }
  }
  EXPECT_EQ(wrong, 0);

  ggml_backend_buffer_free(buffer);
  ggml_backend_buffer_free(interleaved);
  ggml_free(ctx);
  ggml_backend_free(backend);
}

TEST(GgmlInterleavedQ8_0Test, MatchesTheDoubleProductOfTheQuantisedOperands) {
  const std::vector<const zelcor::testkit::CpuModule*> modules = zelcor::testkit::panel_cpu_modules();
  if (modules.empty()) QUORVEL_MISSING_PREREQUISITE("no CPU module here interleaves Q8_0 matrices (they need AVX2)");
  const Q8ProductCase cases[] = {
      // fewer than four activation rows: the one-row kernel alone
      {32, 16, 1, 1, 1},
      {96, 48, 3, 1, 1},
      // groups of four and a remainder; a last panel without its pair (48 and 80 rows)
      {32, 32, 4, 1, 1},
      {64, 48, 7, 1, 1},
      {160, 80, 9, 1, 2},
      // a linear layer's depth and width, across threads
      {768, 64, 250, 1, 4},
      {768, 144, 37, 1, 3},
      // at depth 3072 the kernel takes activation rows in runs of 40 (what fits 128 KiB): two runs here
      {3072, 32, 70, 1, 2},
      // a batch of activations against one weight
      {128, 32, 6, 3, 2},
      {64, 16, 4, 2, 1},
  };
  for (const zelcor::testkit::CpuModule* module : modules) {
    SCOPED_TRACE(module->name);
    for (const Q8ProductCase& c : cases) check_q8_product(c, *module);
  }
}

}  // namespace
