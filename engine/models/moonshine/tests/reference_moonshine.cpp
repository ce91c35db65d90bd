#include "reference_moonshine.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "testkit/reference_ops.h"

namespace zelcor::moonshine::test {
namespace {

namespace ref = testkit::ref;
using fixture::MoonshineFixtureSpec;
using ref::Vec;
using ref::gained_norm;
using ref::head_of;
using ref::plus;
using ref::project;

Vec values(const MoonshineFixtureSpec& spec, const std::string& name) {
  return ref::to_double(fixture::fixture_tensor_values(spec, name));
}

// Multi-head attention, queries rotated at q_pos and keys at k_pos when n_dims > 0; mask n_q x n_kv.
Vec attention(const Vec& q, const Vec& k, const Vec& v, int64_t d, int64_t heads, int64_t n_dims,
              double theta, const std::vector<int32_t>& q_pos, const std::vector<int32_t>& k_pos,
              const Vec& mask) {
  const int64_t hd = d / heads, n_q = static_cast<int64_t>(q.size()) / d,
                n_kv = static_cast<int64_t>(k.size()) / d;
  Vec out(q.size());
  for (int64_t h = 0; h < heads; ++h) {
    Vec qh = head_of(q, d, hd, h), kh = head_of(k, d, hd, h);
    if (n_dims > 0) {
      qh = ref::rope(qh, hd, q_pos, n_dims, theta, false);
      kh = ref::rope(kh, hd, k_pos, n_dims, theta, false);
    }
    const Vec oh =
        ref::attention(qh, kh, head_of(v, d, hd, h), n_q, n_kv, hd, mask, 1.0 / std::sqrt(double(hd)));
    for (int64_t r = 0; r < n_q; ++r)
      for (int64_t i = 0; i < hd; ++i)
        out[static_cast<size_t>(r * d + h * hd + i)] = oh[static_cast<size_t>(r * hd + i)];
  }
  return out;
}

std::vector<int32_t> iota(int64_t n) {
  std::vector<int32_t> p(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) p[static_cast<size_t>(i)] = static_cast<int32_t>(i);
  return p;
}

// Channel-major [c][t] to frames [t][c].
Vec frames_of(const Vec& x, int64_t channels, int64_t length) {
  Vec out(x.size());
  for (int64_t c = 0; c < channels; ++c)
    for (int64_t t = 0; t < length; ++t)
      out[static_cast<size_t>(t * channels + c)] = x[static_cast<size_t>(c * length + t)];
  return out;
}

}  // namespace

int64_t reference_rope_dims(int64_t head_dim, double factor) {
  const auto dims = static_cast<int64_t>(std::trunc(static_cast<double>(head_dim) * factor));
  return dims - dims % 2;
}

std::vector<double> reference_encoder(const MoonshineFixtureSpec& s, const std::vector<float>& samples) {
  const int64_t d = s.d_model, c1 = s.stem_channel_1;
  const std::vector<uint32_t>&k = s.kernel_sizes, &st = s.strides;
  int64_t length = static_cast<int64_t>(samples.size());
  // Stem: tanh convolution, GroupNorm over every value, two GELU convolutions with biases.
  Vec x =
      ref::conv1d(ref::to_double(samples), 1, length, values(s, "enc.conv.0.weight"), d, k[0], st[0], 0, 1);
  length = (length - k[0]) / st[0] + 1;
  x = ref::group_norm(ref::tanh(x), d, length, 1, 1e-5);
  const Vec gw = values(s, "enc.conv.norm.weight"), gb = values(s, "enc.conv.norm.bias");
  for (int64_t c = 0; c < d; ++c)
    for (int64_t t = 0; t < length; ++t) {
      double& v = x[static_cast<size_t>(c * length + t)];
      v = v * gw[static_cast<size_t>(c)] + gb[static_cast<size_t>(c)];
    }
  const int64_t channels[] = {d, c1, d};
  for (int stage = 1; stage <= 2; ++stage) {
    const std::string p = "enc.conv." + std::to_string(stage);
    x = ref::conv1d(x, channels[stage - 1], length, values(s, p + ".weight"), channels[stage], k[stage],
                    st[stage], 0, 1);
    length = (length - k[stage]) / st[stage] + 1;
    const Vec bias = values(s, p + ".bias");
    for (int64_t c = 0; c < channels[stage]; ++c)
      for (int64_t t = 0; t < length; ++t)
        x[static_cast<size_t>(c * length + t)] += bias[static_cast<size_t>(c)];
    x = ref::gelu_erf(x);
  }
  x = frames_of(x, d, length);

  const int64_t hd = d / s.enc_n_heads;
  const int64_t n_dims = reference_rope_dims(hd, s.partial_rotary_factor);
  const std::vector<int32_t> pos = iota(length);
  for (uint32_t l = 0; l < s.enc_n_layers; ++l) {
    const std::string p = "enc.blocks." + std::to_string(l) + ".";
    Vec h = gained_norm(x, d, values(s, p + "norm_attn.weight"));
    const Vec q = project(values(s, p + "attn.q.weight"), d, h, d);
    const Vec kk = project(values(s, p + "attn.k.weight"), d, h, d);
    const Vec v = project(values(s, p + "attn.v.weight"), d, h, d);
    const Vec att = attention(q, kk, v, d, s.enc_n_heads, n_dims, s.rope_theta, pos, pos, {});
    x = plus(x, project(values(s, p + "attn.out.weight"), d, att, d));
    h = gained_norm(x, d, values(s, p + "norm_ffn.weight"));
    h = ref::gelu_erf(
        plus(project(values(s, p + "ffn.fc1.weight"), s.enc_ffn_dim, h, d), values(s, p + "ffn.fc1.bias")));
    x = plus(
        x, plus(project(values(s, p + "ffn.fc2.weight"), d, h, s.enc_ffn_dim), values(s, p + "ffn.fc2.bias")));
  }
  return gained_norm(x, d, values(s, "enc.final_norm.weight"));
}

std::vector<double> reference_decoder(const MoonshineFixtureSpec& s, const std::vector<int32_t>& tokens,
                                      const std::vector<double>& encoded, int64_t t_enc) {
  const int64_t d = s.d_model, n = static_cast<int64_t>(tokens.size()), f = s.dec_ffn_dim, V = s.vocab_size;
  const Vec embd = values(s, "dec.token_embd.weight");
  Vec x(static_cast<size_t>(n * d));
  for (int64_t r = 0; r < n; ++r)
    std::copy_n(embd.begin() + tokens[static_cast<size_t>(r)] * d, d, x.begin() + r * d);
  const int64_t n_dims = reference_rope_dims(d / s.dec_n_heads, s.partial_rotary_factor);
  const std::vector<int32_t> pos = iota(n), frames = iota(t_enc);
  Vec causal(static_cast<size_t>(n * n), 0.0);
  for (int64_t r = 0; r < n; ++r)
    for (int64_t c = r + 1; c < n; ++c) causal[static_cast<size_t>(r * n + c)] = -INFINITY;
  for (uint32_t l = 0; l < s.dec_n_layers; ++l) {
    const std::string p = "dec.blocks." + std::to_string(l) + ".";
    auto w = [&](const std::string& name) { return values(s, p + name); };
    Vec h = gained_norm(x, d, w("norm_self.weight"));
    Vec att = attention(project(w("self_attn.q.weight"), d, h, d), project(w("self_attn.k.weight"), d, h, d),
                        project(w("self_attn.v.weight"), d, h, d), d, s.dec_n_heads, n_dims, s.rope_theta,
                        pos, pos, causal);
    x = plus(x, project(w("self_attn.out.weight"), d, att, d));
    h = gained_norm(x, d, w("norm_cross.weight"));
    att = attention(
        project(w("cross_attn.q.weight"), d, h, d), project(w("cross_attn.k.weight"), d, encoded, d),
        project(w("cross_attn.v.weight"), d, encoded, d), d, s.dec_n_heads, 0, 0.0, pos, frames, {});
    x = plus(x, project(w("cross_attn.out.weight"), d, att, d));
    h = gained_norm(x, d, w("norm_ffn.weight"));
    const Vec u = plus(project(w("ffn.fc1.weight"), 2 * f, h, d), w("ffn.fc1.bias"));
    Vec gated(static_cast<size_t>(n * f));
    for (int64_t r = 0; r < n; ++r)
      for (int64_t i = 0; i < f; ++i) {
        const double value = u[static_cast<size_t>(r * 2 * f + i)],
                     gate = u[static_cast<size_t>(r * 2 * f + f + i)];
        gated[static_cast<size_t>(r * f + i)] = value * gate / (1.0 + std::exp(-gate));
      }
    x = plus(x, plus(project(w("ffn.fc2.weight"), d, gated, f), w("ffn.fc2.bias")));
  }
  return project(embd, V, gained_norm(x, d, values(s, "dec.final_norm.weight")), d);
}

std::vector<int32_t> reference_greedy(const MoonshineFixtureSpec& s, const std::vector<double>& encoded,
                                      int64_t t_enc, int max_tokens) {
  std::vector<int32_t> fed = {fixture::kStartId}, out;
  while (static_cast<int>(out.size()) < max_tokens) {
    const std::vector<double> logits = reference_decoder(s, fed, encoded, t_enc);
    // The first token is the best from index 1 on, later ones the best of all.
    const auto last = logits.end() - s.vocab_size;
    const auto from = out.empty() ? last + 1 : last;
    const auto token = static_cast<int32_t>(std::max_element(from, logits.end()) - last);
    if (token == fixture::kEosId) break;
    out.push_back(token);
    fed.push_back(token);
  }
  return out;
}

}  // namespace zelcor::moonshine::test
