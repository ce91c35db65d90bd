#include "reference_encoder.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace zelcor::sensevoice::test {
namespace {

using Vec = std::vector<double>;
using Rows = std::vector<Vec>;
using fixture::SenseVoiceFixtureSpec;

Vec values(const SenseVoiceFixtureSpec& s, const std::string& name) {
  const std::vector<float> v = fixture::fixture_tensor_values(s, name);
  return Vec(v.begin(), v.end());
}

struct Layer {
  Vec norm1_w, norm1_b, qkv_w, qkv_b, out_w, out_b, fsmn_w, norm2_w, norm2_b, fc1_w, fc1_b, fc2_w, fc2_b;
};

Layer layer(const SenseVoiceFixtureSpec& s, const std::string& p) {
  return {values(s, p + ".norm_attn.weight"), values(s, p + ".norm_attn.bias"),
          values(s, p + ".attn.qkv.weight"),  values(s, p + ".attn.qkv.bias"),
          values(s, p + ".attn.out.weight"),  values(s, p + ".attn.out.bias"),
          values(s, p + ".attn.fsmn.weight"), values(s, p + ".norm_ffn.weight"),
          values(s, p + ".norm_ffn.bias"),    values(s, p + ".ffn.fc1.weight"),
          values(s, p + ".ffn.fc1.bias"),     values(s, p + ".ffn.fc2.weight"),
          values(s, p + ".ffn.fc2.bias")};
}

Vec layer_norm(const Vec& x, const Vec& w, const Vec& b) {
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

// y = W x + b with W stored as `out` rows of x.size() values.
Vec affine(const Vec& x, const Vec& w, const Vec& b) {
  Vec y(b);
  for (size_t o = 0; o < b.size(); ++o)
    for (size_t i = 0; i < x.size(); ++i) y[o] += w[o * x.size() + i] * x[i];
  return y;
}

// Self-attention over all rows plus the memory branch: a centred depthwise convolution of V over
// time (zeros beyond the ends) added to V.
Rows san_m(const Rows& x, const Layer& l, int d, int heads, int kernel) {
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

Rows apply_layer(const Rows& x, const Layer& l, const SenseVoiceFixtureSpec& s, bool residual) {
  const int d = static_cast<int>(s.d_model);
  Rows normed(x.size());
  for (size_t t = 0; t < x.size(); ++t) normed[t] = layer_norm(x[t], l.norm1_w, l.norm1_b);
  Rows y = san_m(normed, l, d, static_cast<int>(s.n_heads), static_cast<int>(s.kernel_size));
  if (residual)
    for (size_t t = 0; t < x.size(); ++t)
      for (int c = 0; c < d; ++c) y[t][c] += x[t][c];
  for (size_t t = 0; t < y.size(); ++t) {
    Vec hidden = affine(layer_norm(y[t], l.norm2_w, l.norm2_b), l.fc1_w, l.fc1_b);
    for (double& e : hidden) e = std::max(0.0, e);
    const Vec f = affine(hidden, l.fc2_w, l.fc2_b);
    for (int c = 0; c < d; ++c) y[t][c] += f[c];
  }
  return y;
}

}  // namespace

std::vector<double> reference_log_probs(const SenseVoiceFixtureSpec& s, const std::vector<double>& features,
                                        int32_t language, int32_t textnorm) {
  const size_t width = s.d_input;
  const size_t T = features.size() / width;
  const Vec table = values(s, "enc.embed.weight");
  Rows x;
  for (const int32_t row : {language, 1, 2, textnorm})
    x.emplace_back(table.begin() + static_cast<long>(row * width),
                   table.begin() + static_cast<long>((row + 1) * width));
  for (size_t t = 0; t < T; ++t)
    x.emplace_back(features.begin() + static_cast<long>(t * width),
                   features.begin() + static_cast<long>((t + 1) * width));

  const size_t half = width / 2;
  for (size_t t = 0; t < x.size(); ++t) {
    const double position = static_cast<double>(t + 1);
    for (size_t i = 0; i < width; ++i) {
      double pe = 0.0;
      if (i < 2 * half) {
        const size_t f = i % half;
        const double rate = std::pow(10000.0, -static_cast<double>(f) / static_cast<double>(half - 1));
        pe = i < half ? std::sin(position * rate) : std::cos(position * rate);
      }
      x[t][i] = x[t][i] * std::sqrt(static_cast<double>(s.d_model)) + pe;
    }
  }

  x = apply_layer(x, layer(s, "enc.encoders0.0"), s, false);
  for (uint32_t i = 0; i + 1 < s.n_blocks; ++i)
    x = apply_layer(x, layer(s, "enc.encoders." + std::to_string(i)), s, true);
  const Vec after_w = values(s, "enc.after_norm.weight"), after_b = values(s, "enc.after_norm.bias");
  for (Vec& row : x) row = layer_norm(row, after_w, after_b);
  for (uint32_t i = 0; i < s.tp_blocks; ++i)
    x = apply_layer(x, layer(s, "enc.tp_encoders." + std::to_string(i)), s, true);
  const Vec tp_w = values(s, "enc.tp_norm.weight"), tp_b = values(s, "enc.tp_norm.bias");
  const Vec head_w = values(s, "ctc.head.weight"), head_b = values(s, "ctc.head.bias");
  std::vector<double> out;
  for (Vec& row : x) {
    const Vec logits = affine(layer_norm(row, tp_w, tp_b), head_w, head_b);
    const double top = *std::max_element(logits.begin(), logits.end());
    double sum = 0.0;
    for (double v : logits) sum += std::exp(v - top);
    for (double v : logits) out.push_back(v - top - std::log(sum));
  }
  return out;
}

}  // namespace zelcor::sensevoice::test
