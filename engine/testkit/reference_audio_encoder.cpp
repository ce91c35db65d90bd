#include "testkit/reference_audio_encoder.h"

#include <cmath>

namespace zelcor::testkit::ref {
namespace {

constexpr double kEps = 1e-5;

// rows x width values transposed to width x rows.
Vec transpose(const Vec& x, int64_t rows, int64_t width) {
  Vec t(x.size());
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < width; ++c) t[c * rows + r] = x[r * width + c];
  return t;
}

// GELU of conv(x) + bias: x and the result are channel after channel.
Vec conv_gelu(const Vec& x, int64_t c_in, int64_t length, const Vec& kernel, const Vec& bias, int64_t c_out,
              int64_t stride) {
  Vec y = conv1d(x, c_in, length, kernel, c_out, 3, stride, 1, 1);
  const int64_t out_length = static_cast<int64_t>(y.size()) / c_out;
  for (int64_t c = 0; c < c_out; ++c)
    for (int64_t t = 0; t < out_length; ++t) y[c * out_length + t] += bias[c];
  return gelu_erf(y);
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
    const Vec oh = attention(qh, kh, vh, t, t, hd, {}, 1.0 / std::sqrt(static_cast<double>(hd)));
    for (int64_t r = 0; r < t; ++r)
      for (int64_t i = 0; i < hd; ++i) out[r * d + h * hd + i] = oh[r * hd + i];
  }
  return out;
}

}  // namespace

Vec affine(const Vec& x, int64_t n, int64_t in, const Vec& w, int64_t out, const Vec& b) {
  Vec y = matmul(w, out, x, n, in);
  if (!b.empty())
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < out; ++j) y[i * out + j] += b[j];
  return y;
}

Vec layer_norm_affine(const Vec& x, int64_t width, const Vec& w, const Vec& b, double eps) {
  Vec y = layer_norm(x, width, eps);
  for (size_t i = 0; i < y.size(); ++i) y[i] = y[i] * w[i % width] + b[i % width];
  return y;
}

Vec reference_audio_encoder(const TensorValues& weight, const AudioEncoderDims& dims,
                            const std::string& final_norm, const Vec& mel, int64_t frames) {
  const int64_t mels = dims.n_mels, d = dims.d_model, f = dims.ffn_dim, t = frames / 2;
  Vec x = conv_gelu(transpose(mel, frames, mels), mels, frames, weight("enc.conv.0.weight"),
                    weight("enc.conv.0.bias"), d, 1);
  x = conv_gelu(x, d, frames, weight("enc.conv.1.weight"), weight("enc.conv.1.bias"), d, 2);
  x = transpose(x, d, t);
  const Vec pos = weight("enc.pos_emb.weight");
  for (size_t i = 0; i < x.size(); ++i) x[i] += pos[i];

  for (int64_t l = 0; l < dims.n_layers; ++l) {
    const std::string p = "enc.blocks." + std::to_string(l) + ".";
    Vec h = layer_norm_affine(x, d, weight(p + "norm_attn.weight"), weight(p + "norm_attn.bias"), kEps);
    const Vec q = affine(h, t, d, weight(p + "attn.q.weight"), d, weight(p + "attn.q.bias"));
    const Vec k = affine(h, t, d, weight(p + "attn.k.weight"), d, {});
    const Vec v = affine(h, t, d, weight(p + "attn.v.weight"), d, weight(p + "attn.v.bias"));
    const Vec a = affine(self_attention(q, k, v, t, d, dims.n_heads), t, d, weight(p + "attn.out.weight"), d,
                         weight(p + "attn.out.bias"));
    for (size_t i = 0; i < x.size(); ++i) x[i] += a[i];
    h = layer_norm_affine(x, d, weight(p + "norm_ffn.weight"), weight(p + "norm_ffn.bias"), kEps);
    h = gelu_erf(affine(h, t, d, weight(p + "ffn.fc1.weight"), f, weight(p + "ffn.fc1.bias")));
    h = affine(h, t, f, weight(p + "ffn.fc2.weight"), d, weight(p + "ffn.fc2.bias"));
    for (size_t i = 0; i < x.size(); ++i) x[i] += h[i];
  }
  return layer_norm_affine(x, d, weight(final_norm + ".weight"), weight(final_norm + ".bias"), kEps);
}

}  // namespace zelcor::testkit::ref
