#pragma once

#include <complex>
#include <cstddef>

namespace zelcor {

// In-place iterative radix-2 forward FFT (unnormalised, exp(-2 pi j i k / n)) of n complex
// doubles; n must be a power of two.
void radix2_fft(std::complex<double>* data, size_t n);

}  // namespace zelcor
