#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace zelcor {

// Float FFT of a real signal of length n on precomputed tables cos(2 pi i / table_n) and
// sin(2 pi i / table_n), i < table_n, where n divides table_n. Even lengths split into
// even and odd halves; odd lengths fall back to a direct DFT. Unnormalised: out[k] is
// sum_i x[i] exp(-2 pi j i k / n) for k < n.
// x must hold 2 * n floats (the signal, then scratch) and out 4 * n values; both are
// clobbered beyond the first n.
void recursive_fft(float* x, size_t n, const float* cos_table, const float* sin_table, size_t table_n,
                   std::complex<float>* out);

// The same transform planned once for repeated use, with the results of recursive_fft (up to
// the sign of zeros): the halvings run in place from the bottom up, and the direct DFTs of the
// odd leaves use their cosine and sine matrices, laid out so that each input sample updates
// a group of outputs at once; when the tables are exactly symmetric, the upper half of each
// leaf is the conjugate of the lower one. Read-only after construction, so threads may share
// one plan.
class RecursiveFft {
 public:
  // Throws std::invalid_argument unless n is positive and divides table_n.
  RecursiveFft(size_t n, const float* cos_table, const float* sin_table, size_t table_n);

  size_t size() const { return n_; }

  // x: n samples; re and im: n values each, receiving out[k] of recursive_fft.
  void transform(const float* x, float* re, float* im) const;

 private:
  static constexpr size_t lanes = 8;  // outputs of a leaf summed together

  void leaf_dft(const float* x, float* re, float* im) const;

  size_t n_;
  size_t leaf_;    // odd length of the direct DFTs
  size_t leaves_;  // n / leaf_, a power of two
  size_t summed_;  // leaf outputs computed as sums, the rest mirrored
  size_t padded_;  // summed_ rounded up to a multiple of lanes: row length of the leaf matrices
  std::vector<size_t> leaf_start_;  // first input sample of each leaf, in output order
  std::vector<float> leaf_cos_;     // leaf_ rows (input sample) of padded_ values (output)
  std::vector<float> leaf_sin_;
  std::vector<float> twiddle_cos_;  // per halving of length s: s / 2 values, smallest s first
  std::vector<float> twiddle_sin_;
};

}  // namespace zelcor
