#include "reference_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace zelcor::testkit::ref {
namespace {

// Normalises `count` values starting at `first` with the given stride.
void normalise(const Vec& x, Vec& out, size_t first, size_t count, double eps) {
  double mean = 0.0;
  for (size_t i = 0; i < count; ++i) mean += x[first + i];
  mean /= static_cast<double>(count);
  double var = 0.0;
  for (size_t i = 0; i < count; ++i) var += (x[first + i] - mean) * (x[first + i] - mean);
  var /= static_cast<double>(count);
  const double inv = 1.0 / std::sqrt(var + eps);
  for (size_t i = 0; i < count; ++i) out[first + i] = (x[first + i] - mean) * inv;
}

}  // namespace

Vec to_double(const std::vector<float>& values) { return Vec(values.begin(), values.end()); }

Vec matmul(const Vec& a, int64_t n, const Vec& b, int64_t m, int64_t k) {
  Vec out(static_cast<size_t>(m * n), 0.0);
  for (int64_t i = 0; i < m; ++i) {
    for (int64_t j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int64_t t = 0; t < k; ++t) sum += a[static_cast<size_t>(j * k + t)] * b[static_cast<size_t>(i * k + t)];
      out[static_cast<size_t>(i * n + j)] = sum;
    }
  }
  return out;
}

Vec layer_norm(const Vec& x, int64_t width, double eps) {
  Vec out(x.size());
  for (size_t row = 0; row < x.size() / static_cast<size_t>(width); ++row) {
    normalise(x, out, row * static_cast<size_t>(width), static_cast<size_t>(width), eps);
  }
  return out;
}

Vec softmax(const Vec& x, int64_t width, const Vec& mask, double scale) {
  Vec out(x.size());
  const size_t w = static_cast<size_t>(width);
  for (size_t row = 0; row < x.size() / w; ++row) {
    double top = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < w; ++i) {
      const size_t at = row * w + i;
      out[at] = x[at] * scale + (mask.empty() ? 0.0 : mask[at]);
      top = std::max(top, out[at]);
    }
    double sum = 0.0;
    for (size_t i = 0; i < w; ++i) {
      double& v = out[row * w + i];
      v = std::isinf(v) && v < 0 ? 0.0 : std::exp(v - top);
      sum += v;
    }
    for (size_t i = 0; i < w; ++i) out[row * w + i] /= sum;
  }
  return out;
}

Vec log_softmax(const Vec& x, int64_t width) {
  Vec out(x.size());
  const size_t w = static_cast<size_t>(width);
  for (size_t row = 0; row < x.size() / w; ++row) {
    const auto first = x.begin() + static_cast<std::ptrdiff_t>(row * w);
    const double top = *std::max_element(first, first + static_cast<std::ptrdiff_t>(w));
    double sum = 0.0;
    for (size_t i = 0; i < w; ++i) sum += std::exp(x[row * w + i] - top);
    for (size_t i = 0; i < w; ++i) out[row * w + i] = x[row * w + i] - top - std::log(sum);
  }
  return out;
}

Vec attention(const Vec& q, const Vec& k, const Vec& v, int64_t n_q, int64_t n_kv, int64_t d, const Vec& mask,
              double scale) {
  const Vec scores = matmul(k, n_kv, q, n_q, d);  // n_q rows of n_kv
  const Vec weights = softmax(scores, n_kv, mask, scale);
  Vec out(static_cast<size_t>(n_q * d), 0.0);
  for (int64_t i = 0; i < n_q; ++i) {
    for (int64_t j = 0; j < n_kv; ++j) {
      const double w = weights[static_cast<size_t>(i * n_kv + j)];
      for (int64_t t = 0; t < d; ++t) out[static_cast<size_t>(i * d + t)] += w * v[static_cast<size_t>(j * d + t)];
    }
  }
  return out;
}

Vec conv1d(const Vec& input, int64_t c_in, int64_t length, const Vec& kernel, int64_t c_out, int64_t k,
           int64_t stride, int64_t padding, int64_t dilation) {
  const int64_t out_len = (length + 2 * padding - dilation * (k - 1) - 1) / stride + 1;
  if (out_len <= 0) throw std::invalid_argument("conv1d: empty output");
  Vec out(static_cast<size_t>(c_out * out_len), 0.0);
  for (int64_t o = 0; o < c_out; ++o) {
    for (int64_t t = 0; t < out_len; ++t) {
      double sum = 0.0;
      for (int64_t c = 0; c < c_in; ++c) {
        for (int64_t j = 0; j < k; ++j) {
          const int64_t at = t * stride - padding + j * dilation;
          if (at < 0 || at >= length) continue;
          sum += kernel[static_cast<size_t>((o * c_in + c) * k + j)] * input[static_cast<size_t>(c * length + at)];
        }
      }
      out[static_cast<size_t>(o * out_len + t)] = sum;
    }
  }
  return out;
}

Vec conv1d_depthwise(const Vec& input, int64_t channels, int64_t length, const Vec& kernel, int64_t k,
                     int64_t stride, int64_t padding, int64_t dilation) {
  const int64_t out_len = (length + 2 * padding - dilation * (k - 1) - 1) / stride + 1;
  if (out_len <= 0) throw std::invalid_argument("conv1d_depthwise: empty output");
  Vec out(static_cast<size_t>(channels * out_len), 0.0);
  for (int64_t c = 0; c < channels; ++c) {
    for (int64_t t = 0; t < out_len; ++t) {
      double sum = 0.0;
      for (int64_t j = 0; j < k; ++j) {
        const int64_t at = t * stride - padding + j * dilation;
        if (at < 0 || at >= length) continue;
        sum += kernel[static_cast<size_t>(c * k + j)] * input[static_cast<size_t>(c * length + at)];
      }
      out[static_cast<size_t>(c * out_len + t)] = sum;
    }
  }
  return out;
}

Vec rope(const Vec& x, int64_t head_dim, const std::vector<int32_t>& pos, int64_t n_dims, double base, bool neox) {
  Vec out = x;
  const int64_t half = n_dims / 2;
  for (size_t row = 0; row < pos.size(); ++row) {
    const size_t first = row * static_cast<size_t>(head_dim);
    for (int64_t i = 0; i < half; ++i) {
      const double theta = pos[row] * std::pow(base, -2.0 * static_cast<double>(i) / static_cast<double>(n_dims));
      const size_t a = first + static_cast<size_t>(neox ? i : 2 * i);
      const size_t b = first + static_cast<size_t>(neox ? i + half : 2 * i + 1);
      const double c = std::cos(theta);
      const double s = std::sin(theta);
      out[a] = x[a] * c - x[b] * s;
      out[b] = x[a] * s + x[b] * c;
    }
  }
  return out;
}

Vec gelu_erf(const Vec& x) {
  Vec out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = 0.5 * x[i] * (1.0 + std::erf(x[i] / std::sqrt(2.0)));
  return out;
}

Vec silu(const Vec& x) {
  Vec out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = x[i] / (1.0 + std::exp(-x[i]));
  return out;
}

Vec tanh(const Vec& x) {
  Vec out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = std::tanh(x[i]);
  return out;
}

Vec gained_norm(const Vec& x, int64_t width, const Vec& gain, double eps) {
  Vec y = layer_norm(x, width, eps);
  for (size_t i = 0; i < y.size(); ++i) y[i] *= gain[i % static_cast<size_t>(width)];
  return y;
}

Vec plus(Vec a, const Vec& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] += b[i % b.size()];
  return a;
}

Vec project(const Vec& w, int64_t out, const Vec& x, int64_t in) {
  return matmul(w, out, x, static_cast<int64_t>(x.size()) / in, in);
}

Vec head_of(const Vec& x, int64_t width, int64_t hd, int64_t h) {
  const int64_t n = static_cast<int64_t>(x.size()) / width;
  Vec out(static_cast<size_t>(n * hd));
  for (int64_t r = 0; r < n; ++r)
    for (int64_t i = 0; i < hd; ++i)
      out[static_cast<size_t>(r * hd + i)] = x[static_cast<size_t>(r * width + h * hd + i)];
  return out;
}

Vec multi_head(const Vec& q, const Vec& k, const Vec& v, int64_t n_q, int64_t n_kv, int64_t d, int64_t heads,
               bool causal) {
  const int64_t hd = d / heads;
  Vec mask;
  if (causal) {
    mask.assign(static_cast<size_t>(n_q * n_kv), 0.0);
    for (int64_t i = 0; i < n_q; ++i)
      for (int64_t j = i + 1; j < n_kv; ++j) mask[static_cast<size_t>(i * n_kv + j)] = -1e30;
  }
  Vec out(static_cast<size_t>(n_q * d));
  for (int64_t h = 0; h < heads; ++h) {
    const Vec o = attention(head_of(q, d, hd, h), head_of(k, d, hd, h), head_of(v, d, hd, h), n_q, n_kv, hd, mask,
                            1.0 / std::sqrt(static_cast<double>(hd)));
    for (int64_t r = 0; r < n_q; ++r)
      for (int64_t t = 0; t < hd; ++t)
        out[static_cast<size_t>(r * d + h * hd + t)] = o[static_cast<size_t>(r * hd + t)];
  }
  return out;
}

Vec group_norm(const Vec& x, int64_t channels, int64_t length, int64_t groups, double eps) {
  if (groups <= 0 || channels % groups != 0) throw std::invalid_argument("group_norm: channels not divisible");
  Vec out(x.size());
  const size_t group_size = static_cast<size_t>(channels / groups * length);
  for (int64_t g = 0; g < groups; ++g) normalise(x, out, static_cast<size_t>(g) * group_size, group_size, eps);
  return out;
}

double max_relative_error(const std::vector<float>& actual, const Vec& expected, double floor) {
  if (actual.size() != expected.size()) return std::numeric_limits<double>::infinity();
  double worst = 0.0;
  for (size_t i = 0; i < actual.size(); ++i) {
    const double diff = std::abs(static_cast<double>(actual[i]) - expected[i]);
    worst = std::max(worst, diff / std::max(std::abs(expected[i]), floor));
  }
  return worst;
}

double peak_scaled_error(const std::vector<float>& actual, const Vec& expected) {
  if (actual.size() != expected.size()) return std::numeric_limits<double>::infinity();
  double worst = 0.0, peak = 0.0;
  for (size_t i = 0; i < actual.size(); ++i) {
    worst = std::max(worst, std::abs(static_cast<double>(actual[i]) - expected[i]));
    peak = std::max(peak, std::abs(expected[i]));
  }
  return worst / std::max(peak, 1e-9);
}

}  // namespace zelcor::testkit::ref
