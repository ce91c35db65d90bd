#include "reference_moonshine_streaming.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "testkit/reference_ops.h"

namespace zelcor::moonshine_streaming::test {
namespace {

namespace ref = testkit::ref;
using fixture::MoonshineStreamingFixtureSpec;
using ref::Vec;
using ref::gained_norm;
using ref::head_of;
using ref::plus;
using ref::project;

Vec values(const MoonshineStreamingFixtureSpec& spec, const std::string& name) {
  return ref::to_double(fixture::fixture_tensor_values(spec, name));
}

// Attention of rows [heads x hd] with an additive mask of n_q x n_kv (or none); the first n_dims values
// of each query and key head rotate at positions 0, 1, ... when n_dims > 0.
Vec multi_head(const Vec& q, const Vec& k, const Vec& v, int64_t heads, int64_t hd, const Vec& mask,
               int64_t n_dims, double theta) {
  const int64_t width = heads * hd, n_q = static_cast<int64_t>(q.size()) / width,
                n_kv = static_cast<int64_t>(k.size()) / width;
  std::vector<int32_t> q_pos(static_cast<size_t>(n_q)), k_pos(static_cast<size_t>(n_kv));
  for (size_t i = 0; i < q_pos.size(); ++i) q_pos[i] = static_cast<int32_t>(i);
  for (size_t i = 0; i < k_pos.size(); ++i) k_pos[i] = static_cast<int32_t>(i);
  Vec out(q.size());
  for (int64_t h = 0; h < heads; ++h) {
    Vec qh = head_of(q, width, hd, h), kh = head_of(k, width, hd, h);
    if (n_dims > 0) {
      qh = ref::rope(qh, hd, q_pos, n_dims, theta, false);
      kh = ref::rope(kh, hd, k_pos, n_dims, theta, false);
    }
    const Vec oh =
        ref::attention(qh, kh, head_of(v, width, hd, h), n_q, n_kv, hd, mask, 1.0 / std::sqrt(double(hd)));
    for (int64_t r = 0; r < n_q; ++r)
      for (int64_t i = 0; i < hd; ++i)
        out[static_cast<size_t>(r * width + h * hd + i)] = oh[static_cast<size_t>(r * hd + i)];
  }
  return out;
}

double silu(double x) { return x / (1.0 + std::exp(-x)); }

// Frames [C_in] x T through a kernel [5, C_in, C_out] (C_out x C_in x 5 values) at stride 2, with four
// zero frames before the first: frames [C_out] x ceil(T / 2).
Vec causal_conv(const Vec& x, int64_t c_in, const Vec& kernel, const Vec& bias, int64_t c_out) {
  const int64_t t_in = static_cast<int64_t>(x.size()) / c_in, t_out = (t_in + 1) / 2;
  Vec out(static_cast<size_t>(t_out * c_out));
  for (int64_t t = 0; t < t_out; ++t)
    for (int64_t o = 0; o < c_out; ++o) {
      double sum = bias[static_cast<size_t>(o)];
      for (int64_t j = 0; j < 5; ++j) {
        const int64_t at = 2 * t + j - 4;
        if (at < 0) continue;
        for (int64_t c = 0; c < c_in; ++c)
          sum += kernel[static_cast<size_t>((o * c_in + c) * 5 + j)] * x[static_cast<size_t>(at * c_in + c)];
      }
      out[static_cast<size_t>(t * c_out + o)] = sum;
    }
  return out;
}

Vec window_mask(int64_t n, int64_t left, int64_t right) {
  Vec mask(static_cast<size_t>(n * n), -std::numeric_limits<double>::infinity());
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) {
      const bool before = j <= i && i - j<left, after = j> i && j - i < right;
      if (before || after) mask[static_cast<size_t>(i * n + j)] = 0.0;
    }
  return mask;
}

}  // namespace

std::vector<double> reference_encoder(const MoonshineStreamingFixtureSpec& s,
                                      const std::vector<float>& samples) {
  const int64_t fl = s.frame_len, e = s.enc_d_model, a = int64_t{s.enc_n_heads} * s.enc_head_dim;
  const int64_t t = static_cast<int64_t>(samples.size()) / fl;
  // Per-frame normalisation, then asinh of the scaled values.
  Vec x = ref::layer_norm(ref::to_double(samples), fl, s.cmvn_eps);
  const double k = std::exp(values(s, "enc.embedder.comp.log_k")[0]);
  for (double& v : x) v = std::asinh(k * v);
  x = project(values(s, "enc.embedder.linear.weight"), e, x, fl);
  for (double& v : x) v = silu(v);
  x = causal_conv(x, e, values(s, "enc.embedder.conv1.weight"), values(s, "enc.embedder.conv1.bias"), 2 * e);
  for (double& v : x) v = silu(v);
  x = causal_conv(x, 2 * e, values(s, "enc.embedder.conv2.weight"), values(s, "enc.embedder.conv2.bias"), e);
  const int64_t t_enc = static_cast<int64_t>(x.size()) / e;
  if (t_enc != ((t + 1) / 2 + 1) / 2) return {};

  for (uint32_t l = 0; l < s.enc_n_layers; ++l) {
    const std::string p = "enc.blocks." + std::to_string(l) + ".";
    const Vec mask = window_mask(t_enc, s.sliding_windows[2 * l], s.sliding_windows[2 * l + 1]);
    Vec h = gained_norm(x, e, values(s, p + "norm_attn.weight"));
    const Vec att = multi_head(
        project(values(s, p + "attn.q.weight"), a, h, e), project(values(s, p + "attn.k.weight"), a, h, e),
        project(values(s, p + "attn.v.weight"), a, h, e), s.enc_n_heads, s.enc_head_dim, mask, 0, 0.0);
    x = plus(x, project(values(s, p + "attn.out.weight"), e, att, a));
    h = gained_norm(x, e, values(s, p + "norm_ffn.weight"));
    h = ref::gelu_erf(
        plus(project(values(s, p + "ffn.fc1.weight"), s.enc_ffn_dim, h, e), values(s, p + "ffn.fc1.bias")));
    x = plus(x, plus(project(values(s, p + "ffn.fc2.weight"), e, h, s.enc_ffn_dim),
                     values(s, p + "ffn.fc2.bias")));
  }
  return gained_norm(x, e, values(s, "enc.final_norm.weight"));
}

std::vector<double> reference_adapter(const MoonshineStreamingFixtureSpec& s,
                                      const std::vector<double>& encoded, int32_t first_position) {
  const int64_t e = s.enc_d_model, t = static_cast<int64_t>(encoded.size()) / e;
  const Vec table = values(s, "adapter.pos_emb.weight");
  Vec x = encoded;
  for (int64_t r = 0; r < t; ++r)
    for (int64_t i = 0; i < e; ++i)
      x[static_cast<size_t>(r * e + i)] += table[static_cast<size_t>((first_position + r) * e + i)];
  if (!s.adapter_has_proj) return x;
  return project(values(s, "adapter.proj.weight"), s.dec_d_model, x, e);
}

std::vector<double> reference_cross(const MoonshineStreamingFixtureSpec& s,
                                    const std::vector<double>& adapted, uint32_t layer, bool keys) {
  const std::string name =
      "dec.blocks." + std::to_string(layer) + (keys ? ".cross_attn.k.weight" : ".cross_attn.v.weight");
  return project(values(s, name), s.dec_d_model, adapted, s.dec_d_model);
}

std::vector<double> reference_decoder(const MoonshineStreamingFixtureSpec& s,
                                      const std::vector<int32_t>& tokens,
                                      const std::vector<double>& adapted) {
  const int64_t d = s.dec_d_model, n = static_cast<int64_t>(tokens.size()), f = s.dec_ffn_dim;
  const Vec embd = values(s, "dec.token_embd.weight");
  Vec x(static_cast<size_t>(n * d));
  for (int64_t r = 0; r < n; ++r)
    std::copy_n(embd.begin() + tokens[static_cast<size_t>(r)] * d, d, x.begin() + r * d);
  auto rotated = static_cast<int64_t>(std::trunc(double{s.partial_rotary_factor} * s.dec_head_dim));
  rotated -= rotated % 2;
  Vec causal(static_cast<size_t>(n * n), 0.0);
  for (int64_t r = 0; r < n; ++r)
    for (int64_t c = r + 1; c < n; ++c) causal[static_cast<size_t>(r * n + c)] = -INFINITY;
  for (uint32_t l = 0; l < s.dec_n_layers; ++l) {
    const std::string p = "dec.blocks." + std::to_string(l) + ".";
    auto w = [&](const std::string& name) { return values(s, p + name); };
    Vec h = gained_norm(x, d, w("norm_self.weight"));
    Vec att = multi_head(project(w("self_attn.q.weight"), d, h, d), project(w("self_attn.k.weight"), d, h, d),
                         project(w("self_attn.v.weight"), d, h, d), s.dec_n_heads, s.dec_head_dim, causal,
                         rotated, s.rope_theta);
    x = plus(x, project(w("self_attn.out.weight"), d, att, d));
    h = gained_norm(x, d, w("norm_cross.weight"));
    att = multi_head(project(w("cross_attn.q.weight"), d, h, d), reference_cross(s, adapted, l, true),
                     reference_cross(s, adapted, l, false), s.dec_n_heads, s.dec_head_dim, {}, 0, 0.0);
    x = plus(x, project(w("cross_attn.out.weight"), d, att, d));
    h = gained_norm(x, d, w("norm_ffn.weight"));
    const Vec u = plus(project(w("ffn.fc1.weight"), 2 * f, h, d), w("ffn.fc1.bias"));
    Vec gated(static_cast<size_t>(n * f));
    for (int64_t r = 0; r < n; ++r)
      for (int64_t i = 0; i < f; ++i)
        gated[static_cast<size_t>(r * f + i)] =
            u[static_cast<size_t>(r * 2 * f + i)] * silu(u[static_cast<size_t>(r * 2 * f + f + i)]);
    x = plus(x, plus(project(w("ffn.fc2.weight"), d, gated, f), w("ffn.fc2.bias")));
  }
  const Vec logits = project(values(s, "dec.lm_head.weight"), s.vocab_size,
                             gained_norm(x, d, values(s, "dec.final_norm.weight")), d);
  return ref::log_softmax(logits, s.vocab_size);
}

std::vector<int32_t> reference_greedy(const MoonshineStreamingFixtureSpec& s,
                                      const std::vector<double>& adapted, int max_tokens) {
  std::vector<int32_t> fed = {fixture::kStartId}, out;
  while (static_cast<int>(out.size()) < max_tokens) {
    const std::vector<double> logits = reference_decoder(s, fed, adapted);
    const auto last = logits.end() - s.vocab_size;
    const auto token = static_cast<int32_t>(std::max_element(last, logits.end()) - last);
    if (token == fixture::kEosId) break;
    out.push_back(token);
    fed.push_back(token);
  }
  return out;
}

}  // namespace zelcor::moonshine_streaming::test
