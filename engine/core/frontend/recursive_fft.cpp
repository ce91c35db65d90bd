#include "core/frontend/recursive_fft.h"

namespace zelcor {

namespace {

void direct_dft(const float* x, size_t n, const float* cos_table, const float* sin_table, size_t table_n,
                std::complex<float>* out) {
  const size_t step = table_n / n;
  for (size_t i = 0; i < n; ++i) {
    float re = 0.0f;
    float im = 0.0f;
    // index = (i * k * step) mod table_n, advanced by addition rather than a division per term
    const size_t stride = (i * step) % table_n;
    size_t index = 0;
    for (size_t k = 0; k < n; ++k) {
      re += x[k] * cos_table[index];
      im -= x[k] * sin_table[index];
      index += stride;
      if (index >= table_n) index -= table_n;
    }
    out[i] = {re, im};
  }
}

}  // namespace

void recursive_fft(float* x, size_t n, const float* cos_table, const float* sin_table, size_t table_n,
                   std::complex<float>* out) {
  if (n == 1) {
    out[0] = {x[0], 0.0f};
    return;
  }
  if (n % 2 == 1) {
    direct_dft(x, n, cos_table, sin_table, table_n, out);
    return;
  }
  const size_t half = n / 2;
  float* half_signal = x + n;
  std::complex<float>* even = out + n;
  std::complex<float>* odd = even + half;

  for (size_t i = 0; i < half; ++i) half_signal[i] = x[2 * i];
  recursive_fft(half_signal, half, cos_table, sin_table, table_n, even);
  for (size_t i = 0; i < half; ++i) half_signal[i] = x[2 * i + 1];
  recursive_fft(half_signal, half, cos_table, sin_table, table_n, odd);

  const size_t step = table_n / n;
  for (size_t k = 0; k < half; ++k) {
    const float c = cos_table[k * step];
    const float s = sin_table[k * step];
    const std::complex<float> o = odd[k];
    const std::complex<float> t{o.real() * c + o.imag() * s, o.imag() * c - o.real() * s};
    out[k] = even[k] + t;
    out[k + half] = even[k] - t;
  }
}

}  // namespace zelcor
