#include "granite_layer_reference.h"

#include <algorithm>
#include <cmath>

namespace zelcor::granite_conformer::reference {
namespace {

double silu(double v) { return v / (1.0 + std::exp(-v)); }

void half_feed_forward(Frames& y, const Vec& nw, const Vec& nb, const Vec& up, const Vec& up_b,
                       const Vec& down, const Vec& down_b) {
  for (Vec& v : y) {
    Vec mid = affine(up, up_b, layer_norm(v, nw, nb));
    for (double& e : mid) e = silu(e);
    const Vec out = affine(down, down_b, mid);
    for (size_t i = 0; i < v.size(); ++i) v[i] += 0.5 * out[i];
  }
}

}  // namespace

Vec affine(const Vec& w, const Vec& b, const Vec& x) {
  const size_t in = x.size(), out = w.size() / in;
  Vec y(out);
  for (size_t o = 0; o < out; ++o) {
    double s = b.empty() ? 0.0 : b[o];
    for (size_t i = 0; i < in; ++i) s += w[o * in + i] * x[i];
    y[o] = s;
  }
  return y;
}

Vec layer_norm(const Vec& x, const Vec& w, const Vec& b) {
  double mean = 0, var = 0;
  for (double e : x) mean += e;
  mean /= static_cast<double>(x.size());
  for (double e : x) var += (e - mean) * (e - mean);
  var /= static_cast<double>(x.size());
  Vec y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = (x[i] - mean) / std::sqrt(var + 1e-5) * w[i] + b[i];
  return y;
}

void fold_batch_norm(const Vec& gamma, const Vec& beta, const Vec& mean, const Vec& var, LayerWeights& w) {
  w.bn_scale.clear();
  w.bn_shift.clear();
  for (size_t c = 0; c < gamma.size(); ++c) {
    w.bn_scale.push_back(gamma[c] / std::sqrt(var[c] + 1e-5));
    w.bn_shift.push_back(beta[c] - mean[c] * w.bn_scale.back());
  }
}

LayerResult layer(const Frames& x, int64_t valid, bool halve, const LayerWeights& w, const Dims& dims) {
  const int64_t t = static_cast<int64_t>(x.size());
  const int c = dims.block, hd = dims.head_dim, heads = dims.n_heads, width = heads * hd;
  Frames h = x;
  half_feed_forward(h, w.norm_ff1_w, w.norm_ff1_b, w.ff1_up_w, w.ff1_up_b, w.ff1_down_w, w.ff1_down_b);

  // Block attention; the frames padding the last block normalise to zero.
  const int64_t n_blocks = (t + c - 1) / c;
  Frames q(static_cast<size_t>(n_blocks * c), Vec(width, 0.0)), k = q, v = q;
  for (int64_t f = 0; f < t; ++f) {
    const Vec s = layer_norm(h[f], w.norm_attn_w, w.norm_attn_b);
    q[f] = affine(w.wq, {}, s);
    const Vec kv = affine(w.wkv, {}, s);
    k[f].assign(kv.begin(), kv.begin() + width);
    v[f].assign(kv.begin() + width, kv.end());
  }
  for (int64_t f = 0; f < t; ++f) {
    const int64_t blk = f / c, i = f % c;
    Vec att(width, 0.0);
    for (int hh = 0; hh < heads; ++hh) {
      Vec sc(c);
      for (int j = 0; j < c; ++j) {
        const int64_t key = blk * c + j;
        const int64_t r = dims.max_pos + (i - j);
        double dot = 0;
        for (int dd = 0; dd < hd; ++dd)
          dot += q[f][hh * hd + dd] * (k[key][hh * hd + dd] + w.rel_pos_emb[r * hd + dd]);
        sc[j] = dot / std::sqrt(static_cast<double>(hd)) + (key < std::min(t, valid) ? 0.0 : -1e30);
      }
      const double mx = *std::max_element(sc.begin(), sc.end());
      double sum = 0;
      for (double& e : sc) sum += (e = std::exp(e - mx));
      for (int j = 0; j < c; ++j)
        for (int dd = 0; dd < hd; ++dd) att[hh * hd + dd] += sc[j] / sum * v[blk * c + j][hh * hd + dd];
    }
    const Vec o = affine(w.wo, w.bo, att);
    for (int e = 0; e < dims.d; ++e) h[f][e] += o[e];
  }

  // Convolution module.
  Frames gated(static_cast<size_t>(t), Vec(dims.conv));
  for (int64_t f = 0; f < t; ++f) {
    const Vec pair = affine(w.pw1_w, w.pw1_b, layer_norm(h[f], w.norm_conv_w, w.norm_conv_b));
    for (int e = 0; e < dims.conv; ++e)
      gated[f][e] = f < valid ? pair[e] / (1.0 + std::exp(-pair[dims.conv + e])) : 0.0;
  }
  const int stride = halve ? 2 : 1, pad = (dims.kernel - 1) / 2;
  const int64_t t_out = halve ? t / 2 : t;
  LayerResult result;
  Frames& out = result.post_conv;
  out.resize(static_cast<size_t>(t_out));
  for (int64_t f = 0; f < t_out; ++f) {
    Vec mixed(dims.conv);
    for (int e = 0; e < dims.conv; ++e) {
      double s = 0;
      for (int kk = 0; kk < dims.kernel; ++kk) {
        const int64_t src = f * stride + kk - pad;
        if (src >= 0 && src < t) s += w.dw_w[e * dims.kernel + kk] * gated[src][e];
      }
      mixed[e] = silu(s * w.bn_scale[e] + w.bn_shift[e]);
    }
    const Vec y = affine(w.pw2_w, w.pw2_b, mixed);
    out[f].resize(dims.d);
    for (int e = 0; e < dims.d; ++e)
      out[f][e] = (halve ? 0.5 * (h[2 * f][e] + h[2 * f + 1][e]) : h[f][e]) + y[e];
  }
  result.out = out;
  half_feed_forward(result.out, w.norm_ff2_w, w.norm_ff2_b, w.ff2_up_w, w.ff2_up_b, w.ff2_down_w,
                    w.ff2_down_b);
  for (Vec& e : result.out) e = layer_norm(e, w.norm_out_w, w.norm_out_b);
  return result;
}

}  // namespace zelcor::granite_conformer::reference
