#include "testkit/reference_sanm.h"

#include <algorithm>
#include <cmath>

namespace zelcor::testkit::ref {
namespace {

using Rows = std::vector<Vec>;

// y = W x + b with W stored as `out` rows of x.size() values.
Vec affine(const Vec& x, const Vec& w, const Vec& b) {
  Vec y(b);
  for (size_t o = 0; o < b.size(); ++o)
    for (size_t i = 0; i < x.size(); ++i) y[o] += w[o * x.size() + i] * x[i];
  return y;
}

// Self-attention over all rows plus the memory branch: a centred depthwise convolution of V over
// time (zeros beyond the ends) added to V.
Rows san_m(const Rows& x, const SanmLayerRef& l, int d, int heads, int kernel) {
  const size_t T = x.size();
  const int hd = d / heads;
  Rows q(T), k(T), v(T);
  for (size_t t = 0; t < T; ++t) {
    const Vec qkv = affine(x[t], l.qkv_w, l.qkv_b);
    q[t].assign(qkv.begin(), qkv.begin() + d);
    k[t].assign(qkv.begin() + d, qkv.begin() + 2 * d);
    v[t].assign(qkv.begin() + 2 * d, qkv.end());
  }
  Rows joined(T, Vec(static_cast<size_t>(d), 0.0));
  for (int h = 0; h < heads; ++h) {
    for (size_t tq = 0; tq < T; ++tq) {
      Vec score(T);
      for (size_t tk = 0; tk < T; ++tk) {
        double dot = 0.0;
        for (int i = 0; i < hd; ++i) dot += q[tq][h * hd + i] * k[tk][h * hd + i];
        score[tk] = dot / std::sqrt(static_cast<double>(hd));
      }
      const double top = *std::max_element(score.begin(), score.end());
      double sum = 0.0;
      for (double& e : score) sum += (e = std::exp(e - top));
      for (size_t tk = 0; tk < T; ++tk)
        for (int i = 0; i < hd; ++i) joined[tq][h * hd + i] += score[tk] / sum * v[tk][h * hd + i];
    }
  }
  Rows out(T);
  const int half = (kernel - 1) / 2;
  for (size_t t = 0; t < T; ++t) {
    out[t] = affine(joined[t], l.out_w, l.out_b);
    for (int c = 0; c < d; ++c) {
      double memory = v[t][c];
      for (int j = 0; j < kernel; ++j) {
        const long src = static_cast<long>(t) + j - half;
        if (src >= 0 && src < static_cast<long>(T))
          memory += l.fsmn_w[static_cast<size_t>(c) * kernel + j] * v[src][c];
      }
      out[t][c] += memory;
    }
  }
  return out;
}

}  // namespace

Vec sanm_norm(const Vec& x, const Vec& w, const Vec& b) {
  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  double var = 0.0;
  for (double v : x) var += (v - mean) * (v - mean);
  var /= static_cast<double>(x.size());
  Vec y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = (x[i] - mean) / std::sqrt(var + 1e-12) * w[i] + b[i];
  return y;
}

std::vector<Vec> sanm_layer(const std::vector<Vec>& x, const SanmLayerRef& l, int d, int heads, int kernel,
                            bool residual) {
  Rows normed(x.size());
  for (size_t t = 0; t < x.size(); ++t) normed[t] = sanm_norm(x[t], l.norm1_w, l.norm1_b);
  Rows y = san_m(normed, l, d, heads, kernel);
  if (residual)
    for (size_t t = 0; t < x.size(); ++t)
      for (int c = 0; c < d; ++c) y[t][c] += x[t][c];
  for (size_t t = 0; t < y.size(); ++t) {
    Vec hidden = affine(sanm_norm(y[t], l.norm2_w, l.norm2_b), l.fc1_w, l.fc1_b);
    for (double& e : hidden) e = std::max(0.0, e);
    const Vec f = affine(hidden, l.fc2_w, l.fc2_b);
    for (int c = 0; c < d; ++c) y[t][c] += f[c];
  }
  return y;
}

SanmStackRef sanm_stack_ref(const std::function<Vec(const std::string&)>& values, int n_blocks, int tp_blocks,
                            int d_model, int heads, int kernel) {
  auto layer = [&](const std::string& p) {
    return SanmLayerRef{values(p + ".norm_attn.weight"), values(p + ".norm_attn.bias"),
                        values(p + ".attn.qkv.weight"),  values(p + ".attn.qkv.bias"),
                        values(p + ".attn.out.weight"),  values(p + ".attn.out.bias"),
                        values(p + ".attn.fsmn.weight"), values(p + ".norm_ffn.weight"),
                        values(p + ".norm_ffn.bias"),    values(p + ".ffn.fc1.weight"),
                        values(p + ".ffn.fc1.bias"),     values(p + ".ffn.fc2.weight"),
                        values(p + ".ffn.fc2.bias")};
  };
  SanmStackRef s;
  s.first = layer("enc.encoders0.0");
  for (int i = 0; i + 1 < n_blocks; ++i) s.layers.push_back(layer("enc.encoders." + std::to_string(i)));
  s.after_norm_w = values("enc.after_norm.weight");
  s.after_norm_b = values("enc.after_norm.bias");
  for (int i = 0; i < tp_blocks; ++i) s.tp_layers.push_back(layer("enc.tp_encoders." + std::to_string(i)));
  s.tp_norm_w = values("enc.tp_norm.weight");
  s.tp_norm_b = values("enc.tp_norm.bias");
  s.d_model = d_model;
  s.heads = heads;
  s.kernel = kernel;
  return s;
}

std::vector<Vec> sanm_stack(const SanmStackRef& s, std::vector<Vec> x) {
  x = sanm_layer(x, s.first, s.d_model, s.heads, s.kernel, false);
  for (const SanmLayerRef& l : s.layers) x = sanm_layer(x, l, s.d_model, s.heads, s.kernel, true);
  for (Vec& row : x) row = sanm_norm(row, s.after_norm_w, s.after_norm_b);
  for (const SanmLayerRef& l : s.tp_layers) x = sanm_layer(x, l, s.d_model, s.heads, s.kernel, true);
  for (Vec& row : x) row = sanm_norm(row, s.tp_norm_w, s.tp_norm_b);
  return x;
}

void add_sanm_positions(std::vector<Vec>& x, double scale) {
  for (size_t t = 0; t < x.size(); ++t) {
    const size_t width = x[t].size();
    const size_t half = width / 2;
    const double position = static_cast<double>(t + 1);
    for (size_t i = 0; i < width; ++i) {
      double pe = 0.0;
      if (i < 2 * half) {
        const size_t f = i % half;
        const double rate = std::pow(10000.0, -static_cast<double>(f) / static_cast<double>(half - 1));
        pe = i < half ? std::sin(position * rate) : std::cos(position * rate);
      }
      x[t][i] = x[t][i] * scale + pe;
    }
  }
}

}  // namespace zelcor::testkit::ref
