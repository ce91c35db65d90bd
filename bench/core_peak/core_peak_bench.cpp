// One core's ceilings for the encoder's products on an AVX2 CPU, the yardsticks beside the GigaAM
// figures: the F32 peak (twelve independent 256-bit FMA chains, two FLOP per lane and FMA), and the
// GigaAM feed-forward product (768 -> 3072 at 256 frames) by one register tile of 16 activation rows by
// two weight rows, with Q8_0-style blocks of 32 (a float scale per block on both sides), computed two
// ways that differ in one instruction:
//   exact       vpmaddubsw of |w| by sign(x, w), whose 16-bit pair sums cannot saturate (127 * 127 * 2 <
//               32767), the way ggml's AVX2 Q8_0 products stay exact;
//   saturating  vpmaddubsw of the activations as unsigned bytes by the weights, the way onnxruntime's AVX2
//               u8 x s8 product works, whose pair sums saturate at 16 bits for large activations.
// Both tiles' loops are otherwise the same instructions, so the ratio of their rates is the price of
// exactness on this core. Each tile's result is checked against a 64-bit integer reference on the same
// data (activations from the full byte range, as dynamic quantisation gives): the exact tile must match,
// and the saturating tile's relative RMS error is printed.
//
// Usage: zelcor_core_peak_bench [--runs 15]
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kDepth = 768;
constexpr int kOutputs = 3072;
constexpr int kFrames = 256;
constexpr int kBlock = 32;
constexpr int kBlocks = kDepth / kBlock;
constexpr int kRowsPerVector = 8;
constexpr int kGroups = kFrames / kRowsPerVector;
constexpr long kFmaLoops = 100000000;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// GFLOP/s of twelve independent FMA chains (the FMA latency times the two FMA ports).
__attribute__((target("avx2,fma"))) double fma_peak_gflops(int runs) {
  double best = 0;
  for (int r = 0; r < runs; ++r) {
    long n = kFmaLoops;
    const auto start = Clock::now();
    __asm__ volatile(
        "vxorps %%ymm14, %%ymm14, %%ymm14\n\t"
        "vxorps %%ymm15, %%ymm15, %%ymm15\n\t"
        "1:\n\t"
        "vfmadd231ps %%ymm14, %%ymm15, %%ymm0\n\t vfmadd231ps %%ymm14, %%ymm15, %%ymm1\n\t"
        "vfmadd231ps %%ymm14, %%ymm15, %%ymm2\n\t vfmadd231ps %%ymm14, %%ymm15, %%ymm3\n\t"
        "vfmadd231ps %%ymm14, %%ymm15, %%ymm4\n\t vfmadd231ps %%ymm14, %%ymm15, %%ymm5\n\t"
        "vfmadd231ps %%ymm14, %%ymm15, %%ymm6\n\t vfmadd231ps %%ymm14, %%ymm15, %%ymm7\n\t"
        "vfmadd231ps %%ymm14, %%ymm15, %%ymm8\n\t vfmadd231ps %%ymm14, %%ymm15, %%ymm9\n\t"
        "vfmadd231ps %%ymm14, %%ymm15, %%ymm10\n\t vfmadd231ps %%ymm14, %%ymm15, %%ymm11\n\t"
        "dec %0\n\t"
        "jnz 1b\n\t"
        "vzeroupper\n\t"
        : "+r"(n)
        :
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
          "xmm14", "xmm15", "cc");
    best = std::max(best, static_cast<double>(kFmaLoops) * 12 * 8 * 2 / seconds_since(start) * 1e-9);
  }
  return best;
}

// Activations of 8 rows interleaved by 4 bytes per 32-byte vector, a float scale per row and block;
// weights as rows of bytes with their absolute values beside them, a float scale per row and block.
struct Operands {
  std::vector<int8_t> x;       // [group][block][step 0..7][row 0..7][4]
  std::vector<float> x_scale;  // [group][block][row 0..7]
  std::vector<int8_t> w;       // [output][depth]
  std::vector<int8_t> w_abs;   // |w|
  std::vector<float> w_scale;  // [output][block]
};

Operands seeded_operands() {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> byte(-127, 127);
  std::uniform_real_distribution<float> scale(0.5f, 2.0f);
  Operands o;
  o.x.resize(static_cast<size_t>(kGroups) * kRowsPerVector * kDepth);
  for (int8_t& v : o.x) v = static_cast<int8_t>(byte(rng));
  o.x_scale.resize(static_cast<size_t>(kGroups) * kBlocks * kRowsPerVector);
  for (float& v : o.x_scale) v = scale(rng) * 1e-2f;
  o.w.resize(static_cast<size_t>(kOutputs) * kDepth);
  o.w_abs.resize(o.w.size());
  for (size_t i = 0; i < o.w.size(); ++i) {
    o.w[i] = static_cast<int8_t>(byte(rng));
    o.w_abs[i] = static_cast<int8_t>(std::abs(o.w[i]));
  }
  o.w_scale.resize(static_cast<size_t>(kOutputs) * kBlocks);
  for (float& v : o.w_scale) v = scale(rng) * 1e-2f;
  return o;
}

// vbroadcastss: a load alone, where vpbroadcastd also takes a vector port on some cores.
__attribute__((target("avx2"))) inline __m256i broadcast4(const int8_t* p) {
  __m256 v;
  __asm__("vbroadcastss %1, %0" : "=x"(v) : "m"(*reinterpret_cast<const int32_t(*)>(p)));
  return _mm256_castps_si256(v);
}

// Pair sums of one 32-byte activation vector by one broadcast weight group: exact or saturating.
template <bool kExact>
__attribute__((target("avx2"))) inline __m256i pair_sums(__m256i xv, __m256i wb, __m256i wab) {
  if constexpr (kExact) return _mm256_maddubs_epi16(wab, _mm256_sign_epi8(xv, wb));
  return _mm256_maddubs_epi16(xv, wb);
}

// out[output][frame] of two weight rows by two groups of 8 activation rows.
template <bool kExact>
__attribute__((target("avx2,fma"))) void tile(const Operands& o, int out0, int group0, float* out) {
  const __m256i ones = _mm256_set1_epi16(1);
  const int8_t* x0 = o.x.data() + static_cast<size_t>(group0) * kRowsPerVector * kDepth;
  const int8_t* x1 = x0 + kRowsPerVector * kDepth;
  const float* s0 = o.x_scale.data() + static_cast<size_t>(group0) * kBlocks * kRowsPerVector;
  const float* s1 = s0 + kBlocks * kRowsPerVector;
  const int8_t* w0 = o.w.data() + static_cast<size_t>(out0) * kDepth;
  const int8_t* w1 = w0 + kDepth;
  const int8_t* a0 = o.w_abs.data() + static_cast<size_t>(out0) * kDepth;
  const int8_t* a1 = a0 + kDepth;
  const float* d0 = o.w_scale.data() + static_cast<size_t>(out0) * kBlocks;
  const float* d1 = d0 + kBlocks;
  __m256 f00 = _mm256_setzero_ps(), f01 = f00, f10 = f00, f11 = f00;
  for (int b = 0; b < kBlocks; ++b) {
    __m256i i00 = _mm256_setzero_si256(), i01 = i00, i10 = i00, i11 = i00;
#pragma GCC unroll 8
    for (int s = 0; s < kBlock / 4; ++s) {
      const int at = b * kBlock + s * 4;
      const __m256i xv0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x0 + at * kRowsPerVector));
      const __m256i xv1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x1 + at * kRowsPerVector));
      __m256i wb = broadcast4(w0 + at), ab = broadcast4(a0 + at);
      i00 = _mm256_add_epi32(i00, _mm256_madd_epi16(pair_sums<kExact>(xv0, wb, ab), ones));
      i10 = _mm256_add_epi32(i10, _mm256_madd_epi16(pair_sums<kExact>(xv1, wb, ab), ones));
      wb = broadcast4(w1 + at);
      ab = broadcast4(a1 + at);
      i01 = _mm256_add_epi32(i01, _mm256_madd_epi16(pair_sums<kExact>(xv0, wb, ab), ones));
      i11 = _mm256_add_epi32(i11, _mm256_madd_epi16(pair_sums<kExact>(xv1, wb, ab), ones));
    }
    const __m256 r0 = _mm256_loadu_ps(s0 + b * kRowsPerVector);
    const __m256 r1 = _mm256_loadu_ps(s1 + b * kRowsPerVector);
    const __m256 c0 = _mm256_broadcast_ss(d0 + b);
    const __m256 c1 = _mm256_broadcast_ss(d1 + b);
    f00 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(i00), _mm256_mul_ps(r0, c0), f00);
    f10 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(i10), _mm256_mul_ps(r1, c0), f10);
    f01 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(i01), _mm256_mul_ps(r0, c1), f01);
    f11 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(i11), _mm256_mul_ps(r1, c1), f11);
  }
  float* row0 = out + static_cast<size_t>(out0) * kFrames + group0 * kRowsPerVector;
  float* row1 = row0 + kFrames;
  _mm256_storeu_ps(row0, f00);
  _mm256_storeu_ps(row0 + kRowsPerVector, f10);
  _mm256_storeu_ps(row1, f01);
  _mm256_storeu_ps(row1 + kRowsPerVector, f11);
}

template <bool kExact>
void product(const Operands& o, std::vector<float>& out) {
  for (int m = 0; m < kOutputs; m += 2)
    for (int g = 0; g < kGroups; g += 2) tile<kExact>(o, m, g, out.data());
}

// The product from 64-bit integer block sums, in the tiles' operand roles: signed activations for the
// exact tile, the same bytes read as unsigned for the saturating one.
std::vector<double> reference(const Operands& o, bool unsigned_activations) {
  std::vector<double> out(static_cast<size_t>(kOutputs) * kFrames);
  for (int m = 0; m < kOutputs; ++m) {
    for (int f = 0; f < kFrames; ++f) {
      const int g = f / kRowsPerVector;
      const int r = f % kRowsPerVector;
      double sum = 0;
      for (int b = 0; b < kBlocks; ++b) {
        int64_t dot = 0;
        for (int k = b * kBlock; k < (b + 1) * kBlock; ++k) {
          const int8_t xv = o.x[(static_cast<size_t>(g) * kDepth + (k / 4) * 4) * kRowsPerVector + r * 4 + k % 4];
          const int64_t xi = unsigned_activations ? static_cast<uint8_t>(xv) : xv;
          dot += xi * o.w[static_cast<size_t>(m) * kDepth + k];
        }
        sum += static_cast<double>(dot) * o.x_scale[(static_cast<size_t>(g) * kBlocks + b) * kRowsPerVector + r] *
               o.w_scale[static_cast<size_t>(m) * kBlocks + b];
      }
      out[static_cast<size_t>(m) * kFrames + f] = sum;
    }
  }
  return out;
}

double relative_rms(const std::vector<float>& actual, const std::vector<double>& expected) {
  double diff = 0;
  double norm = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    diff += (actual[i] - expected[i]) * (actual[i] - expected[i]);
    norm += expected[i] * expected[i];
  }
  return std::sqrt(diff / norm);
}

struct Rate {
  double gmacs;
  double error;
};

template <bool kExact>
Rate time_tile(const Operands& o, int runs) {
  std::vector<float> out(static_cast<size_t>(kOutputs) * kFrames);
  double best = 1e30;
  for (int r = 0; r < runs + 1; ++r) {
    const auto start = Clock::now();
    product<kExact>(o, out);
    if (r > 0) best = std::min(best, seconds_since(start));
  }
  const double macs = static_cast<double>(kDepth) * kOutputs * kFrames;
  return {macs / best * 1e-9, relative_rms(out, reference(o, !kExact))};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else {
      std::fprintf(stderr, "usage: %s [--runs 15]\n", argv[0]);
      return 2;
    }
  }
  if (argc % 2 == 0) {
    std::fprintf(stderr, "usage: %s [--runs 15]\n", argv[0]);
    return 2;
  }
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
    std::fprintf(stderr, "this CPU has no AVX2 and FMA\n");
    return 1;
  }
  const double peak = fma_peak_gflops(runs);
  std::printf("f32 FMA peak: %.1f GFLOP/s (%.2f G FMA/s on 8 lanes)\n", peak, peak / 16);
  const Operands o = seeded_operands();
  const Rate exact = time_tile<true>(o, runs);
  const Rate saturating = time_tile<false>(o, runs);
  std::printf("int8 tile %dx%dx%d, exact:      %.1f GMAC/s, relative RMS error %.2g\n", kDepth, kOutputs, kFrames,
              exact.gmacs, exact.error);
  std::printf("int8 tile %dx%dx%d, saturating: %.1f GMAC/s, relative RMS error %.2g\n", kDepth, kOutputs, kFrames,
              saturating.gmacs, saturating.error);
  std::printf("exact / saturating rate: %.2f\n", exact.gmacs / saturating.gmacs);
  return exact.error < 1e-6 ? 0 : 1;
}
