#pragma once

#include <complex>
#include <cstddef>

namespace zelcor {

// Float FFT of a real signal of length n on precomputed tables cos(2 pi i / table_n) and
// sin(2 pi i / table_n), i < table_n, where n divides table_n. Even lengths split into
// even and odd halves; odd lengths fall back to a direct DFT. Unnormalised: out[k] is
// sum_i x[i] exp(-2 pi j i k / n) for k < n.
// x must hold 2 * n floats (the signal, then scratch) and out 4 * n values; both are
// clobbered beyond the first n.
void recursive_fft(float* x, size_t n, const float* cos_table, const float* sin_table, size_t table_n,
                   std::complex<float>* out);

}  // namespace zelcor
