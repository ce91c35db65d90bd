#include "reference_decoder_ops.h"

#include <cmath>
#include <stdexcept>

namespace zelcor::testkit::ref {

Vec rms_norm(const Vec& x, int64_t width, double eps) {
  Vec out(x.size());
  const size_t w = static_cast<size_t>(width);
  for (size_t row = 0; row < x.size() / w; ++row) {
    double sum = 0.0;
    for (size_t i = 0; i < w; ++i) sum += x[row * w + i] * x[row * w + i];
    const double inv = 1.0 / std::sqrt(sum / static_cast<double>(w) + eps);
    for (size_t i = 0; i < w; ++i) out[row * w + i] = x[row * w + i] * inv;
  }
  return out;
}

Vec swiglu(const Vec& gate_up, int64_t width) {
  const size_t w = static_cast<size_t>(width);
  const size_t rows = gate_up.size() / (2 * w);
  Vec out(rows * w);
  for (size_t row = 0; row < rows; ++row) {
    for (size_t i = 0; i < w; ++i) {
      const double gate = gate_up[row * 2 * w + i];
      out[row * w + i] = gate / (1.0 + std::exp(-gate)) * gate_up[row * 2 * w + w + i];
    }
  }
  return out;
}

Vec gqa_attention(const Vec& q, const Vec& k, const Vec& v, int64_t n_q, int64_t n_kv, int64_t n_head,
                  int64_t n_head_kv, int64_t head_dim, const Vec& mask, double scale) {
  if (n_head_kv <= 0 || n_head % n_head_kv != 0) throw std::invalid_argument("n_head_kv must divide n_head");
  const int64_t group = n_head / n_head_kv;
  Vec out(static_cast<size_t>(n_q * n_head * head_dim), 0.0);
  for (int64_t h = 0; h < n_head; ++h) {
    const int64_t g = h / group;
    Vec qh(static_cast<size_t>(n_q * head_dim)), kh(static_cast<size_t>(n_kv * head_dim)), vh(kh.size());
    for (int64_t t = 0; t < n_q; ++t) {
      for (int64_t i = 0; i < head_dim; ++i) {
        qh[static_cast<size_t>(t * head_dim + i)] = q[static_cast<size_t>((t * n_head + h) * head_dim + i)];
      }
    }
    for (int64_t t = 0; t < n_kv; ++t) {
      for (int64_t i = 0; i < head_dim; ++i) {
        const size_t at = static_cast<size_t>((t * n_head_kv + g) * head_dim + i);
        kh[static_cast<size_t>(t * head_dim + i)] = k[at];
        vh[static_cast<size_t>(t * head_dim + i)] = v[at];
      }
    }
    const Vec oh = attention(qh, kh, vh, n_q, n_kv, head_dim, mask, scale);
    for (int64_t t = 0; t < n_q; ++t) {
      for (int64_t i = 0; i < head_dim; ++i) {
        out[static_cast<size_t>((t * n_head + h) * head_dim + i)] = oh[static_cast<size_t>(t * head_dim + i)];
      }
    }
  }
  return out;
}

}  // namespace zelcor::testkit::ref
