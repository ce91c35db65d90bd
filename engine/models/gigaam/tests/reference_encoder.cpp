#include "reference_encoder.h"

#include <cmath>
#include <string>

#include "testkit/reference_ops.h"

namespace zelcor::gigaam::test {
namespace {

namespace ref = testkit::ref;
using Vec = ref::Vec;

struct Weights {
  const fixture::GigaamFixtureSpec& spec;
  Vec operator()(const std::string& name) const {
    return ref::to_double(fixture::fixture_stored_values(spec, name));
  }
};

// rows x width -> width x rows
Vec transpose(const Vec& x, int64_t rows, int64_t width) {
  Vec out(x.size());
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < width; ++c) out[c * rows + r] = x[r * width + c];
  return out;
}

void add_row_bias(Vec& x, const Vec& bias) {
  const size_t w = bias.size();
  for (size_t i = 0; i < x.size(); ++i) x[i] += bias[i % w];
}

void add_channel_bias(Vec& x, const Vec& bias, int64_t length) {
  for (size_t i = 0; i < x.size(); ++i) x[i] += bias[i / static_cast<size_t>(length)];
}

Vec norm(const Vec& x, int64_t width, const Vec& w, const Vec& b) {
  Vec y = ref::layer_norm(x, width, 1e-5);
  for (size_t i = 0; i < y.size(); ++i) y[i] = y[i] * w[i % w.size()] + b[i % b.size()];
  return y;
}

// weight [in, out] (out rows of in) applied to rows of `in` values.
Vec linear(const Vec& x, int64_t rows, const Vec& w, const Vec& b, int64_t in, int64_t out) {
  Vec y = ref::matmul(w, out, x, rows, in);
  add_row_bias(y, b);
  return y;
}

Vec relu(Vec x) {
  for (double& v : x) v = std::max(v, 0.0);
  return x;
}

void add_scaled(Vec& x, const Vec& y, double scale) {
  for (size_t i = 0; i < x.size(); ++i) x[i] += scale * y[i];
}

Vec feed_forward(const Weights& W, const std::string& p, const std::string& ff, const Vec& x, int64_t T,
                 int64_t d, int64_t d_ff) {
  Vec h = norm(x, d, W(p + "norm_" + ff + ".weight"), W(p + "norm_" + ff + ".bias"));
  h = ref::silu(linear(h, T, W(p + ff + ".linear1.weight"), W(p + ff + ".linear1.bias"), d, d_ff));
  return linear(h, T, W(p + ff + ".linear2.weight"), W(p + ff + ".linear2.bias"), d_ff, d);
}

Vec attention(const Weights& W, const std::string& p, const Vec& a, int64_t T, int64_t d, int64_t heads) {
  const int64_t hd = d / heads;
  std::vector<int32_t> pos(static_cast<size_t>(T * heads));
  for (int64_t t = 0; t < T; ++t)
    for (int64_t h = 0; h < heads; ++h) pos[static_cast<size_t>(t * heads + h)] = static_cast<int32_t>(t);
  const Vec rotated = ref::rope(a, hd, pos, hd, 5000.0, true);
  const Vec q = linear(rotated, T, W(p + "attn.linear_q.weight"), W(p + "attn.linear_q.bias"), d, d);
  const Vec k = linear(rotated, T, W(p + "attn.linear_k.weight"), W(p + "attn.linear_k.bias"), d, d);
  const Vec v = linear(a, T, W(p + "attn.linear_v.weight"), W(p + "attn.linear_v.bias"), d, d);
  Vec merged(static_cast<size_t>(T * d));
  for (int64_t h = 0; h < heads; ++h) {
    Vec qh(static_cast<size_t>(T * hd)), kh(qh.size()), vh(qh.size());
    for (int64_t t = 0; t < T; ++t) {
      for (int64_t i = 0; i < hd; ++i) {
        qh[t * hd + i] = q[t * d + h * hd + i];
        kh[t * hd + i] = k[t * d + h * hd + i];
        vh[t * hd + i] = v[t * d + h * hd + i];
      }
    }
    const Vec yh = ref::attention(qh, kh, vh, T, T, hd, {}, 1.0 / std::sqrt(static_cast<double>(hd)));
    for (int64_t t = 0; t < T; ++t)
      for (int64_t i = 0; i < hd; ++i) merged[t * d + h * hd + i] = yh[t * hd + i];
  }
  return linear(merged, T, W(p + "attn.linear_out.weight"), W(p + "attn.linear_out.bias"), d, d);
}

Vec conv_module(const Weights& W, const std::string& p, const Vec& x, int64_t T, int64_t d, int64_t kernel) {
  const Vec pair = linear(x, T, W(p + "conv.pointwise1.weight"), W(p + "conv.pointwise1.bias"), d, 2 * d);
  Vec gated(static_cast<size_t>(T * d));
  for (int64_t t = 0; t < T; ++t) {
    for (int64_t c = 0; c < d; ++c) {
      const double gate = pair[t * 2 * d + d + c];
      gated[t * d + c] = pair[t * 2 * d + c] / (1.0 + std::exp(-gate));
    }
  }
  Vec y = ref::conv1d_depthwise(transpose(gated, T, d), d, T, W(p + "conv.depthwise.weight"), kernel, 1,
                                (kernel - 1) / 2, 1);
  add_channel_bias(y, W(p + "conv.depthwise.bias"), T);
  y = ref::silu(norm(transpose(y, d, T), d, W(p + "conv.ln.weight"), W(p + "conv.ln.bias")));
  return linear(y, T, W(p + "conv.pointwise2.weight"), W(p + "conv.pointwise2.bias"), d, d);
}

}  // namespace

std::vector<double> reference_encoder(const fixture::GigaamFixtureSpec& spec, const std::vector<float>& mel,
                                      int64_t T) {
  const Weights W{spec};
  const int64_t d = spec.d_model;
  const int64_t k = spec.subs_kernel_size;
  Vec x = ref::conv1d(ref::to_double(mel), spec.feat_in, T, W("enc.pre_encode.conv.0.weight"), d, k, 2,
                      (k - 1) / 2, 1);
  int64_t t = (T - 1) / 2 + 1;
  add_channel_bias(x, W("enc.pre_encode.conv.0.bias"), t);
  x = relu(x);
  x = ref::conv1d(x, d, t, W("enc.pre_encode.conv.2.weight"), d, k, 2, (k - 1) / 2, 1);
  t = (t - 1) / 2 + 1;
  add_channel_bias(x, W("enc.pre_encode.conv.2.bias"), t);
  x = transpose(relu(x), d, t);

  for (uint32_t layer = 0; layer < spec.n_layers; ++layer) {
    const std::string p = "enc.blocks." + std::to_string(layer) + ".";
    add_scaled(x, feed_forward(W, p, "ff1", x, t, d, spec.d_ff), 0.5);
    add_scaled(
        x,
        attention(W, p, norm(x, d, W(p + "norm_attn.weight"), W(p + "norm_attn.bias")), t, d, spec.n_heads),
        1.0);
    add_scaled(x,
               conv_module(W, p, norm(x, d, W(p + "norm_conv.weight"), W(p + "norm_conv.bias")), t, d,
                           spec.conv_kernel),
               1.0);
    add_scaled(x, feed_forward(W, p, "ff2", x, t, d, spec.d_ff), 0.5);
    x = norm(x, d, W(p + "norm_out.weight"), W(p + "norm_out.bias"));
  }
  return x;
}

}  // namespace zelcor::gigaam::test
