#include "reference_encoder.h"

#include <cmath>
#include <limits>

#include "testkit/reference_decoder_ops.h"
#include "testkit/reference_ops.h"

namespace zelcor::voxtral_realtime::test {
namespace {

namespace tref = testkit::ref;
using tref::Vec;

Vec weight(const std::map<std::string, std::vector<float>>& w, const std::string& name) {
  return tref::to_double(w.at(name));
}

// Channel-major input [c][t] with `left` zero samples put before every channel.
Vec pad_left(const Vec& x, int64_t channels, int64_t length, int64_t left) {
  Vec out(static_cast<size_t>(channels * (length + left)), 0.0);
  for (int64_t c = 0; c < channels; ++c) {
    for (int64_t t = 0; t < length; ++t)
      out[static_cast<size_t>(c * (length + left) + left + t)] = x[static_cast<size_t>(c * length + t)];
  }
  return out;
}

// GELU(conv + bias) of channel-major input; returns channel-major [c_out][t_out].
Vec conv_gelu(const Vec& x, int64_t c_in, int64_t length, const Vec& kernel, const Vec& bias, int64_t c_out,
              int64_t stride, int64_t* t_out) {
  Vec y = tref::conv1d(x, c_in, length, kernel, c_out, 3, stride, 0, 1);
  *t_out = (length - 3) / stride + 1;
  for (int64_t c = 0; c < c_out; ++c) {
    for (int64_t t = 0; t < *t_out; ++t)
      y[static_cast<size_t>(c * *t_out + t)] += bias[static_cast<size_t>(c)];
  }
  return tref::gelu_erf(y);
}

Vec transpose(const Vec& x, int64_t rows, int64_t cols) {
  Vec out(x.size());
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < cols; ++c)
      out[static_cast<size_t>(c * rows + r)] = x[static_cast<size_t>(r * cols + c)];
  }
  return out;
}

Vec gained_rms(const Vec& x, int64_t width, const Vec& gain, double eps) {
  Vec y = tref::rms_norm(x, width, eps);
  for (size_t i = 0; i < y.size(); ++i) y[i] *= gain[i % static_cast<size_t>(width)];
  return y;
}

// Rows of n_heads x head_dim rotated head by head at the rows' positions 0, 1, ...
Vec rotate(const Vec& x, int64_t rows, const ReferenceEncoderDims& d) {
  std::vector<int32_t> pos;
  for (int64_t t = 0; t < rows; ++t) {
    for (int64_t h = 0; h < d.n_heads; ++h) pos.push_back(static_cast<int32_t>(t));
  }
  return tref::rope(x, d.head_dim, pos, d.head_dim, d.rope_theta, true);
}

Vec layer(const std::map<std::string, std::vector<float>>& w, const ReferenceEncoderDims& d, int64_t il,
          Vec x, int64_t rows) {
  const std::string p = "enc.blocks." + std::to_string(il) + ".";
  const int64_t width = d.n_heads * d.head_dim;
  const Vec a = gained_rms(x, d.d_model, weight(w, p + "norm_attn.weight"), d.eps);
  const Vec q = rotate(tref::plus(tref::project(weight(w, p + "attn.q.weight"), width, a, d.d_model),
                                  weight(w, p + "attn.q.bias")),
                       rows, d);
  const Vec k = rotate(tref::project(weight(w, p + "attn.k.weight"), width, a, d.d_model), rows, d);
  const Vec v = tref::plus(tref::project(weight(w, p + "attn.v.weight"), width, a, d.d_model),
                           weight(w, p + "attn.v.bias"));
  Vec mask(static_cast<size_t>(rows * rows), -std::numeric_limits<double>::infinity());
  for (int64_t i = 0; i < rows; ++i) {
    for (int64_t j = 0; j <= i; ++j) {
      if (i - j < d.window) mask[static_cast<size_t>(i * rows + j)] = 0.0;
    }
  }
  Vec attn(static_cast<size_t>(rows * width));
  for (int64_t h = 0; h < d.n_heads; ++h) {
    const Vec o =
        tref::attention(tref::head_of(q, width, d.head_dim, h), tref::head_of(k, width, d.head_dim, h),
                        tref::head_of(v, width, d.head_dim, h), rows, rows, d.head_dim, mask,
                        1.0 / std::sqrt(static_cast<double>(d.head_dim)));
    for (int64_t t = 0; t < rows; ++t) {
      for (int64_t e = 0; e < d.head_dim; ++e)
        attn[static_cast<size_t>(t * width + h * d.head_dim + e)] =
            o[static_cast<size_t>(t * d.head_dim + e)];
    }
  }
  const Vec out = tref::plus(tref::project(weight(w, p + "attn.out.weight"), d.d_model, attn, width),
                             weight(w, p + "attn.out.bias"));
  for (size_t i = 0; i < x.size(); ++i) x[i] += out[i];
  const Vec f = gained_rms(x, d.d_model, weight(w, p + "norm_ffn.weight"), d.eps);
  const Vec gate = tref::silu(tref::project(weight(w, p + "ffn.gate.weight"), d.ffn_dim, f, d.d_model));
  Vec up = tref::project(weight(w, p + "ffn.up.weight"), d.ffn_dim, f, d.d_model);
  for (size_t i = 0; i < up.size(); ++i) up[i] *= gate[i];
  const Vec down = tref::plus(tref::project(weight(w, p + "ffn.down.weight"), d.d_model, up, d.ffn_dim),
                              weight(w, p + "ffn.down.bias"));
  for (size_t i = 0; i < x.size(); ++i) x[i] += down[i];
  return x;
}

}  // namespace

std::vector<double> reference_encoder(const std::map<std::string, std::vector<float>>& w,
                                      const ReferenceEncoderDims& d, const std::vector<float>& mel,
                                      int64_t n_frames, int64_t* n_tokens) {
  int64_t t0 = 0, t1 = 0;
  const Vec c0 = conv_gelu(pad_left(tref::to_double(mel), d.mel_bins, n_frames, 2), d.mel_bins, n_frames + 2,
                           weight(w, "enc.conv.0.weight"), weight(w, "enc.conv.0.bias"), d.d_model, 1, &t0);
  const Vec c1 = conv_gelu(pad_left(c0, d.d_model, t0, 1), d.d_model, t0 + 1, weight(w, "enc.conv.1.weight"),
                           weight(w, "enc.conv.1.bias"), d.d_model, 2, &t1);
  Vec x = transpose(c1, d.d_model, t1);  // frames of d_model
  for (int64_t il = 0; il < d.n_layers; ++il) x = layer(w, d, il, x, t1);
  x = gained_rms(x, d.d_model, weight(w, "enc.final_norm.weight"), d.eps);
  const int64_t tokens = t1 / d.downsample;
  x.resize(static_cast<size_t>(tokens * d.downsample * d.d_model));  // frames of d_model x downsample
  const Vec h =
      tref::gelu_erf(tref::project(weight(w, "proj.linear_1.weight"), d.hidden, x, d.d_model * d.downsample));
  *n_tokens = tokens;
  return tref::project(weight(w, "proj.linear_2.weight"), d.hidden, h, d.hidden);
}

}  // namespace zelcor::voxtral_realtime::test
