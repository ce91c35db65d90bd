#include "block_reference.h"

#include <cmath>
#include <limits>

namespace zelcor::blocks_test::ref {
namespace {

double sigmoid(double v) { return 1.0 / (1.0 + std::exp(-v)); }
double silu(double v) { return v * sigmoid(v); }

}  // namespace

Vec conv2d(const Vec& x, int64_t w, int64_t h, int64_t c_in, const Vec& kernel, int64_t kw, int64_t kh,
           int64_t c_out, int64_t groups, int64_t stride, int64_t before, int64_t after, int64_t* ow,
           int64_t* oh) {
  const int64_t out_w = (w + before + after - kw) / stride + 1;
  const int64_t out_h = (h + before + after - kh) / stride + 1;
  const int64_t in_per_group = c_in / groups;
  const int64_t out_per_group = c_out / groups;
  Vec y(static_cast<size_t>(out_w * out_h * c_out), 0.0);
  for (int64_t oc = 0; oc < c_out; ++oc) {
    const int64_t g = oc / out_per_group;
    for (int64_t yo = 0; yo < out_h; ++yo) {
      for (int64_t xo = 0; xo < out_w; ++xo) {
        double sum = 0.0;
        for (int64_t ic = 0; ic < in_per_group; ++ic) {
          for (int64_t ky = 0; ky < kh; ++ky) {
            for (int64_t kx = 0; kx < kw; ++kx) {
              const int64_t xi = xo * stride + kx - before;
              const int64_t yi = yo * stride + ky - before;
              if (xi < 0 || xi >= w || yi < 0 || yi >= h) continue;
              const int64_t channel = g * in_per_group + ic;
              sum += x[(channel * h + yi) * w + xi] * kernel[((oc * in_per_group + ic) * kh + ky) * kw + kx];
            }
          }
        }
        y[(oc * out_h + yo) * out_w + xo] = sum;
      }
    }
  }
  *ow = out_w;
  *oh = out_h;
  return y;
}

Vec linear(const Vec& x, int64_t n, int64_t in, const Vec& w, int64_t out, const Vec& b) {
  Vec y(static_cast<size_t>(n * out));
  for (int64_t r = 0; r < n; ++r) {
    for (int64_t o = 0; o < out; ++o) {
      double sum = b.empty() ? 0.0 : b[o];
      for (int64_t i = 0; i < in; ++i) sum += w[o * in + i] * x[r * in + i];
      y[r * out + o] = sum;
    }
  }
  return y;
}

Vec norm_affine(const Vec& x, int64_t width, const Vec& weight, const Vec& bias) {
  Vec y(x.size());
  for (size_t r = 0; r < x.size() / width; ++r) {
    double mean = 0.0, var = 0.0;
    for (int64_t i = 0; i < width; ++i) mean += x[r * width + i];
    mean /= width;
    for (int64_t i = 0; i < width; ++i) var += (x[r * width + i] - mean) * (x[r * width + i] - mean);
    var /= width;
    for (int64_t i = 0; i < width; ++i) {
      double v = (x[r * width + i] - mean) / std::sqrt(var + 1e-5);
      if (!weight.empty()) v *= weight[i];
      if (!bias.empty()) v += bias[i];
      y[r * width + i] = v;
    }
  }
  return y;
}

Vec conv_module(const Vec& x, int64_t c, int64_t t, const ConvModule& m, const Vec& cache,
                const Vec& time_mask, Vec* cache_out) {
  // Gated first pointwise convolution, frame by frame: g[frame][channel].
  const Vec pair = linear(x, t, c, m.pw1_w, 2 * c, m.pw1_b);
  const int64_t ext = m.left + t + m.right;
  Vec padded(static_cast<size_t>(ext * c), 0.0);  // [frame][channel]
  for (int64_t f = 0; f < t; ++f) {
    for (int64_t ch = 0; ch < c; ++ch) {
      double g = pair[f * 2 * c + ch] * sigmoid(pair[f * 2 * c + c + ch]);
      if (!time_mask.empty()) g *= time_mask[f];
      padded[(m.left + f) * c + ch] = g;
    }
  }
  if (!cache.empty()) {
    for (int64_t f = 0; f < m.left; ++f)
      for (int64_t ch = 0; ch < c; ++ch) padded[f * c + ch] = cache[ch * m.left + f];
  }
  if (cache_out != nullptr) {
    cache_out->assign(static_cast<size_t>(m.left * c), 0.0);
    for (int64_t f = 0; f < m.left; ++f)
      for (int64_t ch = 0; ch < c; ++ch) (*cache_out)[ch * m.left + f] = padded[(t + f) * c + ch];
  }
  const int64_t t_out = ext - m.kernel + 1;
  Vec y(static_cast<size_t>(t_out * c));
  for (int64_t f = 0; f < t_out; ++f) {
    for (int64_t ch = 0; ch < c; ++ch) {
      double sum = m.dw_b.empty() ? 0.0 : m.dw_b[ch];
      for (int64_t k = 0; k < m.kernel; ++k) sum += m.dw_w[ch * m.kernel + k] * padded[(f + k) * c + ch];
      y[f * c + ch] = sum;
    }
  }
  if (m.layer_norm) {
    y = norm_affine(y, c, m.ln_w, m.ln_b);
  } else {
    for (int64_t f = 0; f < t_out; ++f)
      for (int64_t ch = 0; ch < c; ++ch) y[f * c + ch] = y[f * c + ch] * m.bn_scale[ch] + m.bn_shift[ch];
  }
  for (double& v : y) v = silu(v);
  return linear(y, t_out, c, m.pw2_w, c, m.pw2_b);
}

Vec subsampling(const Vec& mel, int64_t t, int64_t n_mels, const Subsampling& s,
                const std::vector<Vec>& masks, int64_t* t_out) {
  const int64_t c = s.channels;
  const int64_t before = s.causal ? 2 : 1;
  const int64_t after = 1;
  // The image has width n_mels and height T: image[frame][band] = mel[band][frame].
  Vec image(static_cast<size_t>(t * n_mels));
  for (int64_t f = 0; f < t; ++f)
    for (int64_t b = 0; b < n_mels; ++b) image[f * n_mels + b] = mel[b * t + f];
  auto bias_relu_mask = [&](Vec& y, int64_t w, int64_t h, const Vec& bias, bool relu, const Vec* mask) {
    for (int64_t ch = 0; ch < c; ++ch) {
      for (int64_t i = 0; i < w * h; ++i) {
        double& v = y[ch * w * h + i];
        v += bias[ch];
        if (relu) v = std::max(v, 0.0);
        if (mask != nullptr && !mask->empty()) v *= (*mask)[i / w];
      }
    }
  };
  auto stage_mask = [&](size_t i) { return i < masks.size() ? &masks[i] : nullptr; };
  int64_t w = 0, h = 0, w2 = 0, h2 = 0;
  Vec y = conv2d(image, n_mels, t, 1, s.conv0_w, 3, 3, c, 1, 2, before, after, &w, &h);
  bias_relu_mask(y, w, h, s.conv0_b, true, stage_mask(0));
  const Vec* dw[2] = {&s.conv2_w, &s.conv5_w};
  const Vec* dw_b[2] = {&s.conv2_b, &s.conv5_b};
  const Vec* pw[2] = {&s.conv3_w, &s.conv6_w};
  const Vec* pw_b[2] = {&s.conv3_b, &s.conv6_b};
  for (int stage = 0; stage < 2; ++stage) {
    y = conv2d(y, w, h, c, *dw[stage], 3, 3, c, c, 2, before, after, &w2, &h2);
    bias_relu_mask(y, w2, h2, *dw_b[stage], false, nullptr);
    y = conv2d(y, w2, h2, c, *pw[stage], 1, 1, c, 1, 1, 0, 0, &w, &h);
    bias_relu_mask(y, w, h, *pw_b[stage], true, stage_mask(stage + 1));
  }
  // Feature index channel * F' + frequency, frame by frame.
  Vec flat(static_cast<size_t>(h * c * w));
  for (int64_t f = 0; f < h; ++f)
    for (int64_t ch = 0; ch < c; ++ch)
      for (int64_t b = 0; b < w; ++b) flat[f * c * w + ch * w + b] = y[(ch * h + f) * w + b];
  *t_out = h;
  return linear(flat, h, c * w, s.out_w, s.d_model, s.out_b);
}

Vec rel_pos_attention(const Vec& xq, int64_t t_q, const Vec& xkv, int64_t t_kv, const Vec& pos, int64_t p,
                      const Attention& a, const Vec& mask) {
  const int64_t d = a.d_model;
  const int64_t hd = d / a.n_heads;
  const Vec q = linear(xq, t_q, d, a.q_w, d, a.q_b);
  const Vec k = linear(xkv, t_kv, d, a.k_w, d, a.k_b);
  const Vec v = linear(xkv, t_kv, d, a.v_w, d, a.v_b);
  const Vec pp = linear(pos, p, d, a.pos_w, d, {});
  const bool limited = a.context_left >= 0 && a.context_right >= 0;
  const double scale = 1.0 / std::sqrt(static_cast<double>(hd));
  Vec o(static_cast<size_t>(t_q * d), 0.0);
  for (int64_t h = 0; h < a.n_heads; ++h) {
    for (int64_t i = 0; i < t_q; ++i) {
      const int64_t at = t_kv - t_q + i;  // the query's position among the keys
      std::vector<double> s(static_cast<size_t>(t_kv), -std::numeric_limits<double>::infinity());
      for (int64_t j = 0; j < t_kv; ++j) {
        const int64_t rel = j - at;
        int64_t row = rel + t_kv - 1;  // rows run from offset -(T_kv - 1) to +(T_q - 1)
        if (limited) {
          if (rel < -a.context_left || rel > a.context_right) continue;
          row = rel + a.context_left;  // rows run from offset -L to +R
        }
        double ac = 0.0, bd = 0.0;
        for (int64_t e = 0; e < hd; ++e) {
          const int64_t idx = h * hd + e;
          ac += (q[i * d + idx] + a.pos_bias_u[idx]) * k[j * d + idx];
          bd += (q[i * d + idx] + a.pos_bias_v[idx]) * pp[row * d + idx];
        }
        s[j] = ac + bd + (mask.empty() ? 0.0 : mask[i * t_kv + j]);
      }
      double top = -std::numeric_limits<double>::infinity();
      for (double& x : s) top = std::max(top, x * scale);
      double total = 0.0;
      for (double& x : s) total += (x = std::exp(x * scale - top));
      for (int64_t j = 0; j < t_kv; ++j)
        for (int64_t e = 0; e < hd; ++e) o[i * d + h * hd + e] += s[j] / total * v[j * d + h * hd + e];
    }
  }
  return linear(o, t_q, d, a.out_w, d, a.out_b);
}

}  // namespace zelcor::blocks_test::ref
