// The CPU backend's product of a Q4_K matrix held interleaved (sixteen rows to a block on the modules
// with AVX-512 VNNI or AVX-VNNI, eight elsewhere) by F32 activations, against the double-precision
// product of the quantised operands. The activations are chosen so that quantising them to Q8_K is
// exact: each block of 256 holds integers up to 127 in magnitude times its own power of two, with one
// of magnitude 127, so the expected value holds no rounding of the activations and a fault in a
// sub-block's scale or min, in a quant's nibble or in the interleave shows as a wrong sum. The weights
// hold the extreme 6-bit scales and mins (63, and 0 beside 63) in both halves of the packed scales, and
// the quants 15 and 0. Shapes leave partial groups of four activation rows (those rows take the one-row
// kernel), row counts that are no multiple of sixteen (they keep the eight-row layout), one-block and
// long depths, batches of activations and several threads. Each case runs on every CPU module of the
// build that this machine can run and that interleaves quantised matrices.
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

constexpr int64_t kQ4KBlock = 256;
constexpr size_t kQ4KBlockBytes = 2 * sizeof(ggml_fp16_t) + 12 + kQ4KBlock / 2;

using zelcor::backend_test::ProductShape;

// Activations whose Q8_K blocks are exact: integers in [-127, 127] times 2^-e, e from 2 to 9 per block.
std::vector<float> q8k_exact_activations(int64_t depth, int64_t rows) {
  const std::vector<float> noise = zelcor::testkit::seeded_values(62, static_cast<size_t>(depth * rows));
  std::vector<float> x(noise.size());
  const int64_t blocks = depth / kQ4KBlock;
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t b = 0; b < blocks; ++b) {
      const float step = std::ldexp(1.0f, -static_cast<int>(2 + (r * 3 + b * 5) % 8));
      for (int64_t i = 0; i < kQ4KBlock; ++i) {
        const size_t at = static_cast<size_t>(r * depth + b * kQ4KBlock + i);
        x[at] = std::nearbyint(noise[at] * 127.0f) * step;
      }
      const int64_t peak = (r * 37 + b * 11) % kQ4KBlock;
      x[static_cast<size_t>(r * depth + b * kQ4KBlock + peak)] = ((r + b) % 2 ? -127.0f : 127.0f) * step;
    }
  }
  return x;
}

// The 6-bit scale and min of sub-block j in a Q4_K block's twelve packed bytes, and their setter.
void q4k_scale_min(const uint8_t* packed, int j, int& scale, int& min) {
  if (j < 4) {
    scale = packed[j] & 63;
    min = packed[j + 4] & 63;
  } else {
    scale = (packed[j + 4] & 0xF) | ((packed[j - 4] >> 6) << 4);
    min = (packed[j + 4] >> 4) | ((packed[j] >> 6) << 4);
  }
}

void set_q4k_scale_min(uint8_t* packed, int j, int scale, int min) {
  if (j < 4) {
    packed[j] = static_cast<uint8_t>((packed[j] & 0xC0) | scale);
    packed[j + 4] = static_cast<uint8_t>((packed[j + 4] & 0xC0) | min);
  } else {
    packed[j + 4] = static_cast<uint8_t>((scale & 0xF) | ((min & 0xF) << 4));
    packed[j - 4] = static_cast<uint8_t>((packed[j - 4] & 0x3F) | ((scale >> 4) << 6));
    packed[j] = static_cast<uint8_t>((packed[j] & 0x3F) | ((min >> 4) << 6));
  }
}

void set_q4k_quant(uint8_t* qs, int k, int q) {
  uint8_t& byte = qs[32 * (k / 64) + k % 32];
  byte = (k % 64) < 32 ? static_cast<uint8_t>((byte & 0xF0) | q) : static_cast<uint8_t>((byte & 0x0F) | (q << 4));
}

int q4k_quant(const uint8_t* qs, int k) {
  const uint8_t byte = qs[32 * (k / 64) + k % 32];
  return (k % 64) < 32 ? (byte & 0xF) : (byte >> 4);
}

// Q4_K data of seeded weights; in every block two sub-blocks (one in each half of the packed scales)
// get scale and min 63, one scale 63 and min 0, one scale 0 and min 63, and the first of them the
// quants 15 and 0.
std::vector<uint8_t> stored_q4k_weights(int64_t depth, int64_t rows) {
  const std::vector<float> w = zelcor::testkit::seeded_values(61, static_cast<size_t>(depth * rows));
  std::vector<uint8_t> data = zelcor::testkit::encode_tensor_data(GGML_TYPE_Q4_K, w, depth);
  for (size_t at = 0, k = 0; at < data.size(); at += kQ4KBlockBytes, ++k) {
    uint8_t* packed = data.data() + at + 2 * sizeof(ggml_fp16_t);
    uint8_t* qs = packed + 12;
    const int first = static_cast<int>(k % 4);
    set_q4k_scale_min(packed, first, 63, 63);
    set_q4k_scale_min(packed, 4 + first, 63, 63);
    set_q4k_scale_min(packed, (first + 1) % 4, 63, 0);
    set_q4k_scale_min(packed, 4 + (first + 2) % 4, 0, 63);
    set_q4k_quant(qs, 32 * first, 15);
    set_q4k_quant(qs, 32 * first + 1, 0);
  }
  return data;
}

// One row of stored weights in double: the scaled quants and the mins, as two parts of each weight.
struct Q4KRowParts {
  std::vector<double> scaled;  // d * scale * q
  std::vector<double> offset;  // dmin * min
};

Q4KRowParts q4k_row_parts(const uint8_t* row, int64_t depth) {
  Q4KRowParts parts{std::vector<double>(static_cast<size_t>(depth)), std::vector<double>(static_cast<size_t>(depth))};
  for (int64_t b = 0; b < depth / kQ4KBlock; ++b) {
    const uint8_t* block = row + b * kQ4KBlockBytes;
    ggml_fp16_t halves[2];
    std::memcpy(halves, block, sizeof(halves));
    const double d = ggml_fp16_to_fp32(halves[0]);
    const double dmin = ggml_fp16_to_fp32(halves[1]);
    const uint8_t* packed = block + sizeof(halves);
    for (int k = 0; k < kQ4KBlock; ++k) {
      int scale = 0;
      int min = 0;
      q4k_scale_min(packed, k / 32, scale, min);
      const size_t at = static_cast<size_t>(b * kQ4KBlock + k);
      parts.scaled[at] = d * scale * q4k_quant(packed + 12, k);
      parts.offset[at] = dmin * min;
    }
  }
  return parts;
}

void check_q4k_product(const ProductShape& c, const zelcor::testkit::CpuModule& module) {
  SCOPED_TRACE(zelcor::backend_test::describe(c));
  const std::vector<uint8_t> stored = stored_q4k_weights(c.depth, c.rows);
  const size_t row_bytes = static_cast<size_t>(c.depth / kQ4KBlock) * kQ4KBlockBytes;
  std::vector<Q4KRowParts> w;
  for (int64_t i = 0; i < c.rows; ++i) w.push_back(q4k_row_parts(stored.data() + i * row_bytes, c.depth));
  // The decoding above agrees with ggml's for the first row.
  std::vector<float> first(static_cast<size_t>(c.depth));
  ggml_get_type_traits(GGML_TYPE_Q4_K)->to_float(stored.data(), first.data(), c.depth);
  for (int64_t l = 0; l < c.depth; ++l) {
    const double expected = w[0].scaled[l] - w[0].offset[l];
    ASSERT_NEAR(first[l], expected, 1e-6 * (std::fabs(w[0].scaled[l]) + std::fabs(w[0].offset[l])) + 1e-30) << "quant " << l;
  }
  const std::vector<float> x = q8k_exact_activations(c.depth, c.columns * c.batch);
  std::vector<float> got;
  ASSERT_NO_FATAL_FAILURE(zelcor::backend_test::compute_interleaved_product(module, GGML_TYPE_Q4_K, stored, x, c, got));
  // The integer sums of a block are exact; their scaling and the sums over blocks round a few times each.
  const double relative_bound = static_cast<double>(c.depth / kQ4KBlock + 4) * 2.4e-7;
  zelcor::backend_test::expect_matches_reference(
      got, c,
      [&](int64_t i, int64_t j) {
        zelcor::backend_test::ReferenceSum r{0.0, 0.0};
        for (int64_t l = 0; l < c.depth; ++l) {
          const double a = x[j * c.depth + l];
          r.sum += (w[i].scaled[l] - w[i].offset[l]) * a;
          r.magnitude += (std::fabs(w[i].scaled[l]) + std::fabs(w[i].offset[l])) * std::fabs(a);
        }
        return r;
      },
      relative_bound);
}

TEST(GgmlInterleavedQ4_KTest, MatchesTheDoubleProductOfTheQuantisedOperands) {
  const std::vector<const zelcor::testkit::CpuModule*> modules = zelcor::testkit::panel_cpu_modules();
  if (modules.empty()) QUORVEL_MISSING_PREREQUISITE("no CPU module here interleaves quantised matrices (they need AVX2)");
  const ProductShape cases[] = {
      // fewer than four activation rows: the one-row kernel alone
      {256, 16, 1, 1, 1},
      {512, 48, 3, 1, 1},
      // groups of four and a remainder
      {256, 32, 4, 1, 1},
      {768, 48, 7, 1, 1},
      {512, 80, 9, 1, 2},
      // row counts that are no multiple of sixteen
      {256, 24, 5, 1, 1},
      {512, 40, 8, 1, 2},
      // a linear layer's depth and width, across threads
      {768, 64, 250, 1, 4},
      {768, 144, 37, 1, 3},
      // at depth 3072 the kernel takes activation rows in runs of 40 (what fits 128 KiB): two runs here
      {3072, 32, 70, 1, 2},
      // a batch of activations against one weight
      {256, 32, 6, 3, 2},
      {512, 16, 4, 2, 1},
  };
  for (const zelcor::testkit::CpuModule* module : modules) {
    SCOPED_TRACE(module->name);
    for (const ProductShape& c : cases) check_q4k_product(c, *module);
  }
}

}  // namespace
