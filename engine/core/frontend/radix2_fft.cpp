#include "core/frontend/radix2_fft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace zelcor {

namespace {

// Plain product, without the library's NaN recovery that blocks vectorisation.
std::complex<double> multiply(std::complex<double> a, std::complex<double> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace

void radix2_fft(std::complex<double>* data, size_t n) {
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(data[i], data[j]);
  }
  for (size_t length = 2; length <= n; length <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(length);
    const std::complex<double> step{std::cos(angle), std::sin(angle)};
    const size_t half = length / 2;
    for (size_t group = 0; group < n; group += length) {
      std::complex<double> twiddle{1.0, 0.0};
      for (size_t k = 0; k < half; ++k) {
        const std::complex<double> u = data[group + k];
        const std::complex<double> v = multiply(data[group + k + half], twiddle);
        data[group + k] = u + v;
        data[group + k + half] = u - v;
        twiddle = multiply(twiddle, step);
      }
    }
  }
}

}  // namespace zelcor
