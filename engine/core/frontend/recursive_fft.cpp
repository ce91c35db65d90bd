#include "core/frontend/recursive_fft.h"

#include <algorithm>
#include <stdexcept>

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

// out[k] = E[k] + t and out[k + half] = E[k] - t with t = O[k] times the conjugate twiddle,
// in place over E = re/im[0, half) and O = re/im[half, 2 half), four values at a time.
void butterflies(float* re, float* im, size_t half, const float* cos_level, const float* sin_level) {
  constexpr size_t lanes = 4;
  const auto step = [&](size_t k) {
    const float c = cos_level[k];
    const float s = sin_level[k];
    const float t_re = re[half + k] * c + im[half + k] * s;
    const float t_im = im[half + k] * c - re[half + k] * s;
    re[half + k] = re[k] - t_re;
    im[half + k] = im[k] - t_im;
    re[k] = re[k] + t_re;
    im[k] = im[k] + t_im;
  };
  size_t k = 0;
  for (; k + lanes <= half; k += lanes) {
    float e_re[lanes], e_im[lanes], o_re[lanes], o_im[lanes], t_re[lanes], t_im[lanes];
    std::copy(re + k, re + k + lanes, e_re);
    std::copy(im + k, im + k + lanes, e_im);
    std::copy(re + half + k, re + half + k + lanes, o_re);
    std::copy(im + half + k, im + half + k + lanes, o_im);
    for (size_t i = 0; i < lanes; ++i) {
      t_re[i] = o_re[i] * cos_level[k + i] + o_im[i] * sin_level[k + i];
      t_im[i] = o_im[i] * cos_level[k + i] - o_re[i] * sin_level[k + i];
    }
    for (size_t i = 0; i < lanes; ++i) {
      re[half + k + i] = e_re[i] - t_re[i];
      im[half + k + i] = e_im[i] - t_im[i];
      re[k + i] = e_re[i] + t_re[i];
      im[k + i] = e_im[i] + t_im[i];
    }
  }
  for (; k < half; ++k) step(k);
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

RecursiveFft::RecursiveFft(size_t n, const float* cos_table, const float* sin_table, size_t table_n)
    : n_(n), leaf_(n), leaves_(1) {
  if (n == 0 || table_n % n != 0)
    throw std::invalid_argument("RecursiveFft: the length must divide the tables'");
  while (leaf_ % 2 == 0) {
    leaf_ /= 2;
    leaves_ *= 2;
  }

  // Leaf l takes every leaves_-th sample from the bit reversal of l: each halving sends the
  // even samples to the first half of the output and the odd ones to the second.
  leaf_start_.assign(leaves_, 0);
  for (size_t bit = 1, high = leaves_ / 2; bit < leaves_; bit *= 2, high /= 2)
    for (size_t l = 0; l < leaves_; ++l)
      if (l & bit) leaf_start_[l] += high;

  // The leaf DFT of output i reads table entry (i k mod leaf) * step for sample k. Output
  // leaf - i of a real input is the conjugate of output i; it comes out of the same sums
  // only when the tables are exactly symmetric over every entry the two outputs read.
  const size_t step = table_n / leaf_;
  const auto index = [&](size_t i, size_t k) { return (i * k % leaf_) * step; };
  bool symmetric = true;
  for (size_t i = 1; 2 * i < leaf_; ++i)
    for (size_t k = 0; k < leaf_; ++k)
      symmetric = symmetric && cos_table[index(leaf_ - i, k)] == cos_table[index(i, k)] &&
                  sin_table[index(leaf_ - i, k)] == -sin_table[index(i, k)];
  summed_ = symmetric ? leaf_ / 2 + 1 : leaf_;
  padded_ = (summed_ + lanes - 1) / lanes * lanes;
  if (leaf_ > 1) {
    leaf_cos_.assign(leaf_ * padded_, 0.0f);
    leaf_sin_.assign(leaf_ * padded_, 0.0f);
    for (size_t k = 0; k < leaf_; ++k)
      for (size_t i = 0; i < summed_; ++i) {
        leaf_cos_[k * padded_ + i] = cos_table[index(i, k)];
        leaf_sin_[k * padded_ + i] = sin_table[index(i, k)];
      }
  }
  for (size_t length = 2 * leaf_; length <= n_; length *= 2) {
    const size_t twiddle_step = table_n / length;
    for (size_t k = 0; k < length / 2; ++k) {
      twiddle_cos_.push_back(cos_table[k * twiddle_step]);
      twiddle_sin_.push_back(sin_table[k * twiddle_step]);
    }
  }
}

void RecursiveFft::leaf_dft(const float* x, float* re, float* im) const {
  // Outputs in groups of `lanes`, each group's sums held in small fixed arrays that the
  // compiler keeps in vector registers; every output still adds its terms in sample order.
  for (size_t group = 0; group < padded_; group += lanes) {
    float sum_re[lanes] = {};
    float sum_im[lanes] = {};
    const float* c = leaf_cos_.data() + group;
    const float* s = leaf_sin_.data() + group;
    for (size_t k = 0; k < leaf_; ++k, c += padded_, s += padded_) {
      const float sample = x[k * leaves_];
      for (size_t i = 0; i < lanes; ++i) {
        sum_re[i] += sample * c[i];
        sum_im[i] -= sample * s[i];
      }
    }
    const size_t count = std::min(lanes, summed_ - group);
    std::copy(sum_re, sum_re + count, re + group);
    std::copy(sum_im, sum_im + count, im + group);
  }
  for (size_t i = summed_; i < leaf_; ++i) {
    re[i] = re[leaf_ - i];
    im[i] = -im[leaf_ - i];
  }
}

void RecursiveFft::transform(const float* x, float* re, float* im) const {
  for (size_t l = 0; l < leaves_; ++l) {
    const size_t out = l * leaf_;
    if (leaf_ == 1) {
      re[out] = x[leaf_start_[l]];
      im[out] = 0.0f;
    } else {
      leaf_dft(x + leaf_start_[l], re + out, im + out);
    }
  }
  const float* cos_level = twiddle_cos_.data();
  const float* sin_level = twiddle_sin_.data();
  for (size_t length = 2 * leaf_; length <= n_; length *= 2) {
    const size_t half = length / 2;
    for (size_t start = 0; start < n_; start += length)
      butterflies(re + start, im + start, half, cos_level, sin_level);
    cos_level += half;
    sin_level += half;
  }
}

}  // namespace zelcor
