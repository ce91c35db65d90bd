#include "voxtral_reference.h"

#include <cmath>
#include <string>

#include "testkit/reference_ops.h"

namespace zelcor::voxtral::test {
namespace {

namespace ref = testkit::ref;

struct Weights {
  const fixture::VoxtralFixture& fx;
  Vec operator()(const std::string& name) const { return ref::to_double(fx.values.at(name)); }
};

// rows x width values transposed to width x rows.
Vec transpose(const Vec& x, int64_t rows, int64_t width) {
  Vec t(x.size());
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < width; ++c) t[c * rows + r] = x[r * width + c];
  return t;
}

// W x + b for n rows of `in` values; W is `out` rows of `in`, b empty for none.
Vec affine(const Vec& x, int64_t n, int64_t in, const Vec& w, int64_t out, const Vec& b) {
  Vec y = ref::matmul(w, out, x, n, in);
  if (!b.empty())
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < out; ++j) y[i * out + j] += b[j];
  return y;
}

Vec layer_norm(const Vec& x, int64_t width, const Vec& w, const Vec& b) {
  Vec y = ref::layer_norm(x, width, 1e-5);
  for (size_t i = 0; i < y.size(); ++i) y[i] = y[i] * w[i % width] + b[i % width];
  return y;
}

// GELU of conv(x) + bias: x and the result are channel after channel.
Vec conv_gelu(const Vec& x, int64_t c_in, int64_t length, const Vec& kernel, const Vec& bias, int64_t c_out,
              int64_t stride) {
  Vec y = ref::conv1d(x, c_in, length, kernel, c_out, 3, stride, 1, 1);
  const int64_t out_length = static_cast<int64_t>(y.size()) / c_out;
  for (int64_t c = 0; c < c_out; ++c)
    for (int64_t t = 0; t < out_length; ++t) y[c * out_length + t] += bias[c];
  return ref::gelu_erf(y);
}

// Full attention of T rows of d values in `heads` heads.
Vec self_attention(const Vec& q, const Vec& k, const Vec& v, int64_t t, int64_t d, int64_t heads) {
  const int64_t hd = d / heads;
  Vec out(static_cast<size_t>(t * d));
  for (int64_t h = 0; h < heads; ++h) {
    Vec qh(t * hd), kh(t * hd), vh(t * hd);
    for (int64_t r = 0; r < t; ++r)
      for (int64_t i = 0; i < hd; ++i) {
        qh[r * hd + i] = q[r * d + h * hd + i];
        kh[r * hd + i] = k[r * d + h * hd + i];
        vh[r * hd + i] = v[r * d + h * hd + i];
      }
    const Vec oh = ref::attention(qh, kh, vh, t, t, hd, {}, 1.0 / std::sqrt(static_cast<double>(hd)));
    for (int64_t r = 0; r < t; ++r)
      for (int64_t i = 0; i < hd; ++i) out[r * d + h * hd + i] = oh[r * hd + i];
  }
  return out;
}

}  // namespace

ReferenceEncoding reference_encoder(const fixture::VoxtralFixtureSpec& spec,
                                    const fixture::VoxtralFixture& fx, const Vec& mel) {
  const Weights w{fx};
  const int64_t mels = spec.num_mel_bins, d = spec.enc_d_model, f = spec.enc_ffn_dim;
  const int64_t t = spec.max_source_positions, frames = 2 * t, ds = spec.downsample_factor;
  const int64_t hidden = spec.decoder.d_model;

  Vec x = conv_gelu(transpose(mel, frames, mels), mels, frames, w("enc.conv.0.weight"), w("enc.conv.0.bias"),
                    d, 1);
  x = conv_gelu(x, d, frames, w("enc.conv.1.weight"), w("enc.conv.1.bias"), d, 2);
  x = transpose(x, d, t);
  const Vec pos = w("enc.pos_emb.weight");
  for (size_t i = 0; i < x.size(); ++i) x[i] += pos[i];

  for (uint32_t l = 0; l < spec.enc_n_layers; ++l) {
    const std::string p = "enc.blocks." + std::to_string(l) + ".";
    Vec h = layer_norm(x, d, w(p + "norm_attn.weight"), w(p + "norm_attn.bias"));
    const Vec q = affine(h, t, d, w(p + "attn.q.weight"), d, w(p + "attn.q.bias"));
    const Vec k = affine(h, t, d, w(p + "attn.k.weight"), d, {});
    const Vec v = affine(h, t, d, w(p + "attn.v.weight"), d, w(p + "attn.v.bias"));
    const Vec a = affine(self_attention(q, k, v, t, d, spec.enc_n_heads), t, d, w(p + "attn.out.weight"), d,
                         w(p + "attn.out.bias"));
    for (size_t i = 0; i < x.size(); ++i) x[i] += a[i];
    h = layer_norm(x, d, w(p + "norm_ffn.weight"), w(p + "norm_ffn.bias"));
    h = ref::gelu_erf(affine(h, t, d, w(p + "ffn.fc1.weight"), f, w(p + "ffn.fc1.bias")));
    h = affine(h, t, f, w(p + "ffn.fc2.weight"), d, w(p + "ffn.fc2.bias"));
    for (size_t i = 0; i < x.size(); ++i) x[i] += h[i];
  }

  ReferenceEncoding out;
  out.enc = layer_norm(x, d, w("enc.ln_post.weight"), w("enc.ln_post.bias"));
  // Audio token j joins frames j*ds ... j*ds + ds - 1, earliest first.
  const int64_t tokens = t / ds, stacked = d * ds;
  Vec joined(static_cast<size_t>(tokens * stacked));
  for (int64_t j = 0; j < tokens; ++j)
    for (int64_t r = 0; r < ds; ++r)
      for (int64_t i = 0; i < d; ++i) joined[j * stacked + r * d + i] = out.enc[(j * ds + r) * d + i];
  const Vec mid = ref::gelu_erf(affine(joined, tokens, stacked, w("proj.linear_1.weight"), hidden, {}));
  out.proj = affine(mid, tokens, hidden, w("proj.linear_2.weight"), hidden, {});
  return out;
}

}  // namespace zelcor::voxtral::test
