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

#include "interleaved_product.h"
#include "support/ci_prerequisite.h"
#include "testkit/cpu_modules.h"
#include "testkit/gguf_fixture.h"
#include "testkit/panel_backend.h"

namespace {

using zelcor::backend_test::ProductShape;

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

void check_q8_product(const ProductShape& c, const zelcor::testkit::CpuModule& module) {
  SCOPED_TRACE(zelcor::backend_test::describe(c));
  const std::vector<uint8_t> stored = stored_weights(c.depth, c.rows);
  std::vector<float> w(static_cast<size_t>(c.depth * c.rows));
  ggml_get_type_traits(GGML_TYPE_Q8_0)->to_float(stored.data(), w.data(), static_cast<int64_t>(w.size()));
  const std::vector<float> x = exact_activations(c.depth, c.columns * c.batch);
  std::vector<float> got;
  ASSERT_NO_FATAL_FAILURE(zelcor::backend_test::compute_interleaved_product(module, GGML_TYPE_Q8_0, stored, x, c, got));
  // Each block's integer sum is exact; its scaling and the sum over blocks round a few times each.
  const double relative_bound = static_cast<double>(c.depth / 32 + 4) * 1.2e-7;
  zelcor::backend_test::expect_matches_reference(
      got, c,
      [&](int64_t i, int64_t j) {
        zelcor::backend_test::ReferenceSum r{0.0, 0.0};
        for (int64_t l = 0; l < c.depth; ++l) {
          const double term = double(w[i * c.depth + l]) * double(x[j * c.depth + l]);
          r.sum += term;
          r.magnitude += std::fabs(term);
        }
        return r;
      },
      relative_bound);
}

TEST(GgmlInterleavedQ8_0Test, MatchesTheDoubleProductOfTheQuantisedOperands) {
  const std::vector<const zelcor::testkit::CpuModule*> modules = zelcor::testkit::panel_cpu_modules();
  if (modules.empty()) QUORVEL_MISSING_PREREQUISITE("no CPU module here interleaves Q8_0 matrices (they need AVX2)");
  const ProductShape cases[] = {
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
    for (const ProductShape& c : cases) check_q8_product(c, *module);
  }
}

}  // namespace
