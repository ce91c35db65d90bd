#include "reference_decoder.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace zelcor::testkit::ref {
namespace {

void rms_norm_in_place(Vec& x, size_t from, size_t n, const Vec& w, double eps) {
  double ss = 0;
  for (size_t i = 0; i < n; ++i) ss += x[from + i] * x[from + i];
  const double r = 1.0 / std::sqrt(ss / static_cast<double>(n) + eps);
  for (size_t i = 0; i < n; ++i) x[from + i] = x[from + i] * r * w[i];
}

// y[o] = sum_i w[o * in + i] x[i]: a ggml weight [in, out].
Vec matvec(const Vec& w, const Vec& x, int64_t in, int64_t out) {
  Vec y(static_cast<size_t>(out), 0.0);
  for (int64_t o = 0; o < out; ++o) {
    for (int64_t i = 0; i < in; ++i)
      y[static_cast<size_t>(o)] += w[static_cast<size_t>(o * in + i)] * x[static_cast<size_t>(i)];
  }
  return y;
}

void rope_neox(Vec& x, int64_t heads, int64_t hd, int32_t pos, double base) {
  const int64_t half = hd / 2;
  for (int64_t h = 0; h < heads; ++h) {
    for (int64_t i = 0; i < half; ++i) {
      const double theta = pos * std::pow(base, -2.0 * static_cast<double>(i) / static_cast<double>(hd));
      const size_t a_at = static_cast<size_t>(h * hd + i), b_at = static_cast<size_t>(h * hd + i + half);
      const double a = x[a_at], b = x[b_at];
      x[a_at] = a * std::cos(theta) - b * std::sin(theta);
      x[b_at] = a * std::sin(theta) + b * std::cos(theta);
    }
  }
}

}  // namespace

std::vector<Vec> reference_decode(const std::vector<DecoderLayerRef>& layers, const DecoderDims& dims,
                                  std::vector<Vec> x, const std::vector<int32_t>& positions,
                                  const DecoderVariant& variant) {
  const CausalLmHparams& hp = dims.hp;
  const int64_t d = dims.d_model, hd = hp.head_dim, nh = hp.n_head, nkv = hp.n_head_kv, dff = dims.d_ff;
  const double scale =
      variant.attention_scale > 0 ? variant.attention_scale : 1.0 / std::sqrt(static_cast<double>(hd));
  const double residual = variant.residual_multiplier;
  const size_t t_count = x.size();
  for (Vec& row : x) {
    for (double& e : row) e *= variant.embedding_multiplier;
  }
  for (const DecoderLayerRef& l : layers) {
    std::vector<Vec> q(t_count), k(t_count), v(t_count);
    for (size_t t = 0; t < t_count; ++t) {
      Vec h = x[t];
      rms_norm_in_place(h, 0, static_cast<size_t>(d), l.attn_norm, hp.rms_eps);
      q[t] = matvec(l.wq, h, d, nh * hd);
      k[t] = matvec(l.wk, h, d, nkv * hd);
      v[t] = matvec(l.wv, h, d, nkv * hd);
      for (int64_t i = 0; i < nh && !l.q_norm.empty(); ++i) {
        rms_norm_in_place(q[t], static_cast<size_t>(i * hd), static_cast<size_t>(hd), l.q_norm, hp.rms_eps);
      }
      for (int64_t i = 0; i < nkv && !l.k_norm.empty(); ++i) {
        rms_norm_in_place(k[t], static_cast<size_t>(i * hd), static_cast<size_t>(hd), l.k_norm, hp.rms_eps);
      }
      rope_neox(q[t], nh, hd, positions[t], hp.rope_freq_base);
      rope_neox(k[t], nkv, hd, positions[t], hp.rope_freq_base);
    }
    std::vector<Vec> next(t_count);
    for (size_t t = 0; t < t_count; ++t) {
      const size_t seen = variant.causal ? t + 1 : t_count;
      Vec att(static_cast<size_t>(nh * hd), 0.0);
      for (int64_t h = 0; h < nh; ++h) {
        const int64_t g = h / (nh / nkv);
        Vec s(seen);
        double mx = -INFINITY;
        for (size_t j = 0; j < seen; ++j) {
          double dot = 0;
          for (int64_t i = 0; i < hd; ++i)
            dot += q[t][static_cast<size_t>(h * hd + i)] * k[j][static_cast<size_t>(g * hd + i)];
          s[j] = dot * scale;
          mx = std::max(mx, s[j]);
        }
        double sum = 0;
        for (double& e : s) sum += (e = std::exp(e - mx));
        for (size_t j = 0; j < seen; ++j) {
          for (int64_t i = 0; i < hd; ++i) {
            att[static_cast<size_t>(h * hd + i)] += s[j] / sum * v[j][static_cast<size_t>(g * hd + i)];
          }
        }
      }
      Vec y = x[t];
      const Vec o = matvec(l.wo, att, nh * hd, d);
      for (int64_t i = 0; i < d; ++i) y[static_cast<size_t>(i)] += o[static_cast<size_t>(i)] * residual;
      Vec f = y;
      rms_norm_in_place(f, 0, static_cast<size_t>(d), l.ffn_norm, hp.rms_eps);
      for (int64_t i = 0; i < d && !l.ffn_scale.empty(); ++i)
        f[static_cast<size_t>(i)] *= l.ffn_scale[static_cast<size_t>(i)];
      const Vec gu = matvec(l.w_gate_up, f, d, 2 * dff);
      Vec act(static_cast<size_t>(dff));
      for (int64_t i = 0; i < dff; ++i) {
        const double gate = gu[static_cast<size_t>(i)];
        act[static_cast<size_t>(i)] = gate / (1.0 + std::exp(-gate)) * gu[static_cast<size_t>(dff + i)];
      }
      const Vec down = matvec(l.w_down, act, dff, d);
      for (int64_t i = 0; i < d; ++i) y[static_cast<size_t>(i)] += down[static_cast<size_t>(i)] * residual;
      next[t] = y;
    }
    x = next;
  }
  return x;
}

std::vector<Vec> embed_tokens(const LmRef& lm, const DecoderDims& dims, const std::vector<int32_t>& ids) {
  std::vector<Vec> rows;
  const size_t d = static_cast<size_t>(dims.d_model);
  for (int32_t id : ids) {
    if (id < 0 || id >= lm.vocab) throw std::out_of_range("token id outside the vocabulary");
    const auto first = lm.token_embd.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(id) * d);
    rows.emplace_back(first, first + static_cast<std::ptrdiff_t>(d));
  }
  return rows;
}

std::vector<Vec> lm_logits(const LmRef& lm, const DecoderDims& dims, const std::vector<Vec>& rows,
                           const DecoderVariant& variant) {
  std::vector<int32_t> positions(rows.size());
  std::iota(positions.begin(), positions.end(), 0);
  std::vector<Vec> out = reference_decode(lm.layers, dims, rows, positions, variant);
  const double divisor = variant.logits_scaling > 0 ? variant.logits_scaling : 1.0;
  for (Vec& row : out) {
    rms_norm_in_place(row, 0, static_cast<size_t>(dims.d_model), lm.output_norm, dims.hp.rms_eps);
    row = matvec(lm.head(), row, dims.d_model, lm.vocab);
    for (double& e : row) e /= divisor;
  }
  return out;
}

int32_t argmax(const Vec& values) {
  return static_cast<int32_t>(std::max_element(values.begin(), values.end()) - values.begin());
}

std::vector<int32_t> greedy_decode(const LmRef& lm, const DecoderDims& dims, std::vector<Vec> prompt_rows,
                                   int32_t end_token, int32_t max_new, const DecoderVariant& variant) {
  std::vector<int32_t> tokens;
  while (static_cast<int32_t>(tokens.size()) < max_new) {
    const int32_t next = argmax(lm_logits(lm, dims, prompt_rows, variant).back());
    tokens.push_back(next);
    if (next == end_token) break;
    prompt_rows.push_back(embed_tokens(lm, dims, {next}).front());
  }
  return tokens;
}

}  // namespace zelcor::testkit::ref
