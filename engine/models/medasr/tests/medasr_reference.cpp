#include "medasr_reference.h"

#include <cmath>
#include <numbers>
#include <string>

#include "testkit/reference_ops.h"

namespace zelcor::medasr::test {
namespace {

namespace ref = testkit::ref;

struct Weights {
  const fixture::MedAsrFixtureSpec& spec;
  Vec operator()(const std::string& name) const {
    return ref::to_double(fixture::fixture_tensor_values(spec, name));
  }
};

// rows (n of `in` values) -> rows of `out` values through a [in, out] weight and an optional bias.
Vec affine(const Vec& x, int64_t n, const Vec& weight, const Vec& bias, int64_t in, int64_t out) {
  Vec y = ref::matmul(weight, out, x, n, in);
  if (!bias.empty())
    for (int64_t r = 0; r < n; ++r)
      for (int64_t c = 0; c < out; ++c) y[r * out + c] += bias[c];
  return y;
}

Vec relu(Vec x) {
  for (double& v : x) v = v > 0.0 ? v : 0.0;
  return x;
}

Vec transpose(const Vec& x, int64_t rows, int64_t cols) {
  Vec t(x.size());
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) t[c * rows + r] = x[r * cols + c];
  return t;
}

Vec norm(const Vec& x, const Vec& weight, double eps) {
  const int64_t width = static_cast<int64_t>(weight.size());
  Vec y = ref::layer_norm(x, width, eps);
  for (size_t i = 0; i < y.size(); ++i) y[i] *= weight[i % weight.size()];
  return y;
}

// x w0 + h w1
Vec weighted(const Vec& x, const Vec& h, double w0, double w1) {
  Vec y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = x[i] * w0 + h[i] * w1;
  return y;
}

Vec feed_forward(const Vec& x, int64_t T, const Vec& norm_w, const Vec& up, const Vec& down,
                 const fixture::MedAsrFixtureSpec& s) {
  const Vec h = ref::silu(affine(norm(x, norm_w, s.layer_norm_eps), T, up, {}, s.hidden, s.intermediate));
  return affine(h, T, down, {}, s.intermediate, s.hidden);
}

Vec attention(const Vec& a, int64_t T, const Weights& w, const std::string& p,
              const fixture::MedAsrFixtureSpec& s) {
  const int64_t d = s.hidden, heads = s.n_heads, hd = d / heads;
  const Vec q = affine(a, T, w(p + "attn_q.weight"), {}, d, d);
  const Vec k = affine(a, T, w(p + "attn_k.weight"), {}, d, d);
  const Vec v = affine(a, T, w(p + "attn_v.weight"), {}, d, d);
  std::vector<int32_t> pos(static_cast<size_t>(T));
  for (int64_t t = 0; t < T; ++t) pos[t] = static_cast<int32_t>(t);
  Vec merged(static_cast<size_t>(T * d));
  for (int64_t h = 0; h < heads; ++h) {
    Vec qh(static_cast<size_t>(T * hd)), kh(qh.size()), vh(qh.size());
    for (int64_t t = 0; t < T; ++t)
      for (int64_t i = 0; i < hd; ++i) {
        qh[t * hd + i] = q[t * d + h * hd + i];
        kh[t * hd + i] = k[t * d + h * hd + i];
        vh[t * hd + i] = v[t * d + h * hd + i];
      }
    qh = ref::rope(qh, hd, pos, hd, s.rope_theta, true);
    kh = ref::rope(kh, hd, pos, hd, s.rope_theta, true);
    const Vec o = ref::attention(qh, kh, vh, T, T, hd, {}, 1.0 / std::sqrt(static_cast<double>(hd)));
    for (int64_t t = 0; t < T; ++t)
      for (int64_t i = 0; i < hd; ++i) merged[t * d + h * hd + i] = o[t * hd + i];
  }
  return affine(merged, T, w(p + "attn_o.weight"), {}, d, d);
}

Vec conv_module(const Vec& c, int64_t T, const Weights& w, const std::string& p,
                const fixture::MedAsrFixtureSpec& s) {
  const int64_t d = s.hidden, K = s.conv_kernel;
  const Vec pair = affine(c, T, w(p + "conv_pointwise1.weight"), {}, d, 2 * d);
  // Gated linear unit, then channels of time with (K - 1) / 2 zeros before and the rest after.
  const int64_t left = (K - 1) / 2, right = K - 1 - left, length = T + left + right;
  Vec padded(static_cast<size_t>(d * length), 0.0);
  for (int64_t t = 0; t < T; ++t)
    for (int64_t ch = 0; ch < d; ++ch) {
      const double gate = pair[t * 2 * d + d + ch];
      padded[ch * length + left + t] = pair[t * 2 * d + ch] / (1.0 + std::exp(-gate));
    }
  const Vec y = ref::conv1d_depthwise(padded, d, length, w(p + "conv_depthwise.weight"), K, 1, 0, 1);
  const Vec gamma = w(p + "conv_bn.weight"), beta = w(p + "conv_bn.bias");
  const Vec mean = w(p + "conv_bn.running_mean"), var = w(p + "conv_bn.running_var");
  Vec rows(static_cast<size_t>(T * d));
  for (int64_t ch = 0; ch < d; ++ch) {
    const double scale = gamma[ch] / std::sqrt(var[ch] + 1e-5);
    for (int64_t t = 0; t < T; ++t) rows[t * d + ch] = (y[ch * T + t] - mean[ch]) * scale + beta[ch];
  }
  return affine(ref::silu(rows), T, w(p + "conv_pointwise2.weight"), {}, d, d);
}

}  // namespace

ReferenceEncoding reference_encode(const fixture::MedAsrFixtureSpec& s, const std::vector<float>& features,
                                   int64_t mel_frames) {
  const Weights w{s};
  const int64_t d = s.hidden, k = s.sub_kernel, stride = s.sub_stride;
  Vec x = relu(affine(ref::to_double(features), mel_frames, w("enc.subsampling.dense_0.weight"),
                      w("enc.subsampling.dense_0.bias"), s.num_mel_bins, d));
  // Convolutions over channels of time.
  x = transpose(x, mel_frames, d);
  auto conv = [&](const Vec& in, int64_t c_in, int64_t length, const char* name, int64_t c_out,
                  int64_t& out_len) {
    Vec y = ref::conv1d(in, c_in, length, w(std::string("enc.subsampling.") + name + ".weight"), c_out, k,
                        stride, 0, 1);
    out_len = (length - k) / stride + 1;
    const Vec b = w(std::string("enc.subsampling.") + name + ".bias");
    for (int64_t c = 0; c < c_out; ++c)
      for (int64_t t = 0; t < out_len; ++t) y[c * out_len + t] += b[c];
    return relu(y);
  };
  int64_t t1 = 0, T = 0;
  x = conv(x, d, mel_frames, "conv_0", d, t1);
  x = conv(x, d, t1, "conv_1", s.sub_channels, T);
  x = affine(transpose(x, s.sub_channels, T), T, w("enc.subsampling.dense_1.weight"),
             w("enc.subsampling.dense_1.bias"), s.sub_channels, d);

  for (uint32_t l = 0; l < s.n_layers; ++l) {
    const std::string p = "enc.blocks." + std::to_string(l) + ".";
    x = weighted(
        x, feed_forward(x, T, w(p + "norm_ff1.weight"), w(p + "ff1_up.weight"), w(p + "ff1_down.weight"), s),
        s.ff_residual_w0, s.ff_residual_w1);
    const Vec a = attention(norm(x, w(p + "norm_attn.weight"), s.layer_norm_eps), T, w, p, s);
    for (size_t i = 0; i < x.size(); ++i) x[i] += a[i];
    x = weighted(x, conv_module(norm(x, w(p + "norm_conv.weight"), s.layer_norm_eps), T, w, p, s),
                 s.conv_residual_w0, s.conv_residual_w1);
    x = weighted(
        x, feed_forward(x, T, w(p + "norm_ff2.weight"), w(p + "ff2_up.weight"), w(p + "ff2_down.weight"), s),
        s.ff_residual_w0, s.ff_residual_w1);
    x = norm(x, w(p + "norm_post.weight"), s.layer_norm_eps);
  }
  ReferenceEncoding e;
  e.frames = T;
  e.out_norm = norm(x, w("enc.out_norm.weight"), s.layer_norm_eps);
  e.logits = affine(e.out_norm, T, w("ctc.proj.weight"), w("ctc.proj.bias"), d, s.vocab_size);
  return e;
}

Vec reference_features(const fixture::MedAsrFixtureSpec& s, const std::vector<float>& samples,
                       int64_t& frames) {
  const int64_t n = static_cast<int64_t>(samples.size());
  const int64_t n_fft = s.n_fft, win = s.win_length, hop = s.hop_length, bins = n_fft / 2 + 1,
                mels = s.num_mels;
  frames = n < win ? 0 : (n - win) / hop + 1;
  const Vec window = ref::to_double(fixture::fixture_tensor_values(s, "frontend.window"));
  const Vec stored = ref::to_double(fixture::fixture_tensor_values(s, "frontend.mel_filterbank"));
  Vec out(static_cast<size_t>(frames * mels));
  for (int64_t t = 0; t < frames; ++t) {
    Vec power(static_cast<size_t>(bins));
    for (int64_t f = 0; f < bins; ++f) {
      double re = 0.0, im = 0.0;
      for (int64_t i = 0; i < win; ++i) {
        const double v = samples[t * hop + i] * window[i];
        const double angle =
            -2.0 * std::numbers::pi * static_cast<double>(f * i) / static_cast<double>(n_fft);
        re += v * std::cos(angle);
        im += v * std::sin(angle);
      }
      power[f] = re * re + im * im;
    }
    for (int64_t m = 0; m < mels; ++m) {
      double energy = 0.0;
      for (int64_t f = 0; f < bins; ++f) energy += stored[f * mels + m] * power[f];
      out[t * mels + m] = std::log(std::max(energy, static_cast<double>(s.log_clamp_min)));
    }
  }
  return out;
}

}  // namespace zelcor::medasr::test
