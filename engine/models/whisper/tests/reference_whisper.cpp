#include "reference_whisper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <ggml-backend.h>

#include "testkit/reference_ops.h"

namespace zelcor::whisper::test {
namespace {

namespace ref = testkit::ref;

// The tensor's values, dequantised from its storage type.
Vec read(const ggml_tensor* t) {
  std::vector<float> v(static_cast<size_t>(ggml_nelements(t)));
  if (t->type == GGML_TYPE_F32) {
    ggml_backend_tensor_get(t, v.data(), 0, v.size() * sizeof(float));
  } else {
    std::vector<uint8_t> raw(ggml_nbytes(t));
    ggml_backend_tensor_get(t, raw.data(), 0, raw.size());
    ggml_get_type_traits(t->type)->to_float(raw.data(), v.data(), static_cast<int64_t>(v.size()));
  }
  return ref::to_double(v);
}

// x: n rows of k; weight ggml [k, out]; bias [out] or empty. n rows of out.
Vec linear(const Vec& x, int64_t n, int64_t k, const Vec& weight, int64_t out, const Vec& bias) {
  Vec y = ref::matmul(weight, out, x, n, k);
  if (!bias.empty())
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < out; ++j) y[i * out + j] += bias[j];
  return y;
}

Vec affine_norm(const Vec& x, int64_t d, const Vec& w, const Vec& b) {
  Vec y = ref::layer_norm(x, d, 1e-5);
  const int64_t n = static_cast<int64_t>(y.size()) / d;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < d; ++j) y[i * d + j] = y[i * d + j] * w[j] + b[j];
  return y;
}

void add_to(Vec& x, const Vec& y) {
  for (size_t i = 0; i < x.size(); ++i) x[i] += y[i];
}

// Attention of x (n rows, already normed) over src (t rows); mask n x t or empty.
Vec attention(const HostWeights::Attention& a, const Vec& x, int64_t n, const Vec& src, int64_t t, int64_t d,
              int64_t heads, const Vec& mask) {
  const Vec q = linear(x, n, d, a.q_w, d, a.q_b);
  const Vec k = linear(src, t, d, a.k_w, d, {});
  const Vec v = linear(src, t, d, a.v_w, d, a.v_b);
  const int64_t hd = d / heads;
  Vec joined(static_cast<size_t>(n * d));
  for (int64_t h = 0; h < heads; ++h) {
    auto slice = [&](const Vec& m, int64_t rows) {
      Vec s(static_cast<size_t>(rows * hd));
      for (int64_t r = 0; r < rows; ++r)
        for (int64_t j = 0; j < hd; ++j) s[r * hd + j] = m[r * d + h * hd + j];
      return s;
    };
    const Vec o = ref::attention(slice(q, n), slice(k, t), slice(v, t), n, t, hd, mask, 1.0 / std::sqrt(double(hd)));
    for (int64_t r = 0; r < n; ++r)
      for (int64_t j = 0; j < hd; ++j) joined[r * d + h * hd + j] = o[r * hd + j];
  }
  return linear(joined, n, d, a.out_w, d, a.out_b);
}

Vec feed_forward(const HostWeights::Ffn& f, const Vec& x, int64_t n, int64_t d, int64_t ffn) {
  const Vec h = ref::gelu_erf(linear(affine_norm(x, d, f.norm_w, f.norm_b), n, d, f.fc1_w, ffn, f.fc1_b));
  return linear(h, n, ffn, f.fc2_w, d, f.fc2_b);
}

// conv kernel 3, padding 1 over channel-major input; + bias, GELU. Channel-major result.
Vec conv_gelu(const Vec& in, int64_t c_in, int64_t len, const Vec& kernel, const Vec& bias, int64_t c_out,
              int64_t stride) {
  Vec y = ref::conv1d(in, c_in, len, kernel, c_out, 3, stride, 1, 1);
  const int64_t out_len = static_cast<int64_t>(y.size()) / c_out;
  for (int64_t c = 0; c < c_out; ++c)
    for (int64_t t = 0; t < out_len; ++t) y[c * out_len + t] += bias[c];
  return ref::gelu_erf(y);
}

Vec transpose(const Vec& m, int64_t rows, int64_t cols) {
  Vec t(m.size());
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) t[c * rows + r] = m[r * cols + c];
  return t;
}

HostWeights::Attention attention_of(const WhisperAttention& a) {
  return {read(a.norm_w), read(a.norm_b), read(a.q_w), read(a.q_b), read(a.k_w),
          read(a.v_w),    read(a.v_b),    read(a.out_w), read(a.out_b)};
}

}  // namespace

HostWeights::HostWeights(const WhisperWeights& w)
    : conv0_w(read(w.conv0_w)), conv0_b(read(w.conv0_b)), conv1_w(read(w.conv1_w)), conv1_b(read(w.conv1_b)),
      enc_pos(read(w.enc_pos_emb)), enc_final_w(read(w.enc_final_norm_w)), enc_final_b(read(w.enc_final_norm_b)),
      token_embd(read(w.token_embedding)), dec_pos(read(w.dec_pos_emb)), dec_final_w(read(w.dec_final_norm_w)),
      dec_final_b(read(w.dec_final_norm_b)) {
  for (const WhisperEncoderBlock& b : w.enc_blocks) {
    enc_attn.push_back({read(b.attn_norm_w), read(b.attn_norm_b), read(b.q_w), read(b.q_b), read(b.k_w),
                        read(b.v_w), read(b.v_b), read(b.out_w), read(b.out_b)});
    enc_ffn.push_back({read(b.ffn_norm_w), read(b.ffn_norm_b), read(b.fc1_w), read(b.fc1_b), read(b.fc2_w),
                       read(b.fc2_b)});
  }
  for (const WhisperDecoderBlock& b : w.dec_blocks) {
    self_attn.push_back(attention_of(b.self));
    cross_attn.push_back(attention_of(b.cross));
    dec_ffn.push_back({read(b.ffn_norm_w), read(b.ffn_norm_b), read(b.fc1_w), read(b.fc1_b), read(b.fc2_w),
                       read(b.fc2_b)});
  }
}

Vec reference_encoder(const HostWeights& w, const Vec& mel, int64_t n_mels, int64_t n_frames, int64_t d,
                      int64_t heads, int64_t ffn) {
  const Vec c1 = conv_gelu(transpose(mel, n_frames, n_mels), n_mels, n_frames, w.conv0_w, w.conv0_b, d, 1);
  const Vec c2 = conv_gelu(c1, d, n_frames, w.conv1_w, w.conv1_b, d, 2);
  const int64_t t_enc = static_cast<int64_t>(c2.size()) / d;
  Vec x = transpose(c2, d, t_enc);
  for (int64_t i = 0; i < t_enc * d; ++i) x[i] += w.enc_pos[i];
  for (size_t l = 0; l < w.enc_attn.size(); ++l) {
    const HostWeights::Attention& a = w.enc_attn[l];
    const Vec normed = affine_norm(x, d, a.norm_w, a.norm_b);
    add_to(x, attention(a, normed, t_enc, normed, t_enc, d, heads, {}));
    add_to(x, feed_forward(w.enc_ffn[l], x, t_enc, d, ffn));
  }
  return affine_norm(x, d, w.enc_final_w, w.enc_final_b);
}

Vec reference_decoder(const HostWeights& w, const std::vector<int32_t>& tokens, const Vec& enc, int64_t T_enc,
                      int64_t d, int64_t heads, int64_t ffn, int64_t vocab) {
  const int64_t n = static_cast<int64_t>(tokens.size());
  Vec x(static_cast<size_t>(n * d));
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < d; ++j) x[i * d + j] = w.token_embd[tokens[i] * d + j] + w.dec_pos[i * d + j];
  Vec causal(static_cast<size_t>(n * n), 0.0);
  for (int64_t r = 0; r < n; ++r)
    for (int64_t c = r + 1; c < n; ++c) causal[r * n + c] = -INFINITY;
  for (size_t l = 0; l < w.self_attn.size(); ++l) {
    const HostWeights::Attention& s = w.self_attn[l];
    const Vec normed = affine_norm(x, d, s.norm_w, s.norm_b);
    add_to(x, attention(s, normed, n, normed, n, d, heads, causal));
    const HostWeights::Attention& c = w.cross_attn[l];
    add_to(x, attention(c, affine_norm(x, d, c.norm_w, c.norm_b), n, enc, T_enc, d, heads, {}));
    add_to(x, feed_forward(w.dec_ffn[l], x, n, d, ffn));
  }
  Vec logits = linear(affine_norm(x, d, w.dec_final_w, w.dec_final_b), n, d, w.token_embd, vocab, {});
  for (int64_t r = 0; r < n; ++r) {
    double* row = logits.data() + r * vocab;
    const double top = *std::max_element(row, row + vocab);
    double sum = 0.0;
    for (int64_t j = 0; j < vocab; ++j) sum += std::exp(row[j] - top);
    for (int64_t j = 0; j < vocab; ++j) row[j] = row[j] - top - std::log(sum);
  }
  return logits;
}

}  // namespace zelcor::whisper::test
