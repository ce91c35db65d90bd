#include "fastconformer_reference.h"

#include <cmath>

#include "core/blocks/tests/block_reference.h"
#include "testkit/reference_ops.h"

namespace zelcor::conformer_test {
namespace {

namespace bref = blocks_test::ref;
using bref::Vec;

Vec ff_half(const TensorValues& v, const std::string& p, const Vec& x, int64_t t, int64_t d, int64_t f,
            const char* which) {
  const std::string n = p + which;
  Vec h = bref::linear(bref::norm_affine(x, d, v(p + "norm_" + which + ".weight"), v(p + "norm_" + which + ".bias")),
                       t, d, v(n + ".linear1.weight"), f, v(n + ".linear1.bias"));
  for (double& e : h) e = e / (1.0 + std::exp(-e));
  h = bref::linear(h, t, f, v(n + ".linear2.weight"), d, v(n + ".linear2.bias"));
  Vec y(x);
  for (size_t i = 0; i < y.size(); ++i) y[i] += 0.5 * h[i];
  return y;
}

void add_to(Vec& x, const Vec& y) {
  for (size_t i = 0; i < x.size(); ++i) x[i] += y[i];
}

}  // namespace

std::vector<double> reference_positions(int64_t T, int64_t d) {
  Vec table(static_cast<size_t>((2 * T - 1) * d), 0.0);
  for (int64_t k = 0; k < 2 * T - 1; ++k) {
    const double p = static_cast<double>(T - 1 - k);
    for (int64_t i = 0; i < d / 2; ++i) {
      const double w = std::pow(10000.0, -2.0 * static_cast<double>(i) / static_cast<double>(d));
      table[static_cast<size_t>(k * d + 2 * i)] = std::sin(p * w);
      table[static_cast<size_t>(k * d + 2 * i + 1)] = std::cos(p * w);
    }
  }
  return table;
}

std::vector<double> reference_fastconformer(const TensorValues& v, const ReferenceDims& dims,
                                            const std::vector<float>& mel, int64_t n_frames, int64_t* frames,
                                            const ReferenceVariant& variant) {
  const int64_t D = dims.d_model, F = dims.d_ff;
  bref::Subsampling s;
  const std::string pre = "enc.pre_encode.";
  s.conv0_w = v(pre + "conv.0.weight");
  s.conv0_b = v(pre + "conv.0.bias");
  s.conv2_w = v(pre + "conv.2.weight");
  s.conv2_b = v(pre + "conv.2.bias");
  s.conv3_w = v(pre + "conv.3.weight");
  s.conv3_b = v(pre + "conv.3.bias");
  s.conv5_w = v(pre + "conv.5.weight");
  s.conv5_b = v(pre + "conv.5.bias");
  s.conv6_w = v(pre + "conv.6.weight");
  s.conv6_b = v(pre + "conv.6.bias");
  s.out_w = v(pre + "out.weight");
  s.out_b = v(pre + "out.bias");
  s.channels = dims.channels;
  s.d_model = D;
  s.causal = variant.causal;
  int64_t t = 0;
  Vec x = bref::subsampling(testkit::ref::to_double(mel), n_frames, dims.num_mels, s, {}, &t);
  if (dims.xscaling) {
    for (double& e : x) e *= std::sqrt(static_cast<double>(D));
  }
  if (variant.before_layers) variant.before_layers(x, t);
  const Vec pos = reference_positions(t, D);
  const Vec mask = variant.attention_mask ? variant.attention_mask(t) : Vec{};

  for (int64_t b = 0; b < dims.n_layers; ++b) {
    const std::string p = "enc.blocks." + std::to_string(b) + ".";
    x = ff_half(v, p, x, t, D, F, "ff1");
    bref::Attention a;
    a.q_w = v(p + "attn.linear_q.weight");
    a.q_b = v(p + "attn.linear_q.bias");
    a.k_w = v(p + "attn.linear_k.weight");
    a.k_b = v(p + "attn.linear_k.bias");
    a.v_w = v(p + "attn.linear_v.weight");
    a.v_b = v(p + "attn.linear_v.bias");
    a.out_w = v(p + "attn.linear_out.weight");
    a.out_b = v(p + "attn.linear_out.bias");
    a.pos_w = v(p + "attn.linear_pos.weight");
    a.pos_bias_u = v(p + "attn.pos_bias_u");
    a.pos_bias_v = v(p + "attn.pos_bias_v");
    a.d_model = D;
    a.n_heads = dims.n_heads;
    const Vec normed = bref::norm_affine(x, D, v(p + "norm_attn.weight"), v(p + "norm_attn.bias"));
    add_to(x, bref::rel_pos_attention(normed, t, normed, t, pos, 2 * t - 1, a, mask));

    bref::ConvModule c;
    c.pw1_w = v(p + "conv.pointwise1.weight");
    c.pw1_b = v(p + "conv.pointwise1.bias");
    c.dw_w = v(p + "conv.depthwise.weight");
    c.dw_b = v(p + "conv.depthwise.bias");
    c.pw2_w = v(p + "conv.pointwise2.weight");
    c.pw2_b = v(p + "conv.pointwise2.bias");
    if (variant.conv_layer_norm) {
      c.layer_norm = true;
      c.ln_w = v(p + "conv.bn.weight");
      c.ln_b = v(p + "conv.bn.bias");
    } else {
      const Vec gamma = v(p + "conv.bn.weight"), beta = v(p + "conv.bn.bias"),
                mean = v(p + "conv.bn.running_mean"), var = v(p + "conv.bn.running_var");
      for (int64_t i = 0; i < D; ++i) {
        const double scale = gamma[static_cast<size_t>(i)] / std::sqrt(var[static_cast<size_t>(i)] + 1e-5);
        c.bn_scale.push_back(scale);
        c.bn_shift.push_back(beta[static_cast<size_t>(i)] - mean[static_cast<size_t>(i)] * scale);
      }
    }
    c.kernel = dims.conv_kernel;
    c.left = c.right = (dims.conv_kernel - 1) / 2;
    if (variant.conv_left >= 0 && variant.conv_right >= 0) {
      c.left = variant.conv_left;
      c.right = variant.conv_right;
    }
    add_to(x, bref::conv_module(bref::norm_affine(x, D, v(p + "norm_conv.weight"), v(p + "norm_conv.bias")), D, t,
                                c, {}, {}, nullptr));
    x = ff_half(v, p, x, t, D, F, "ff2");
    x = bref::norm_affine(x, D, v(p + "norm_out.weight"), v(p + "norm_out.bias"));
  }
  if (frames != nullptr) *frames = t;
  return x;
}

}  // namespace zelcor::conformer_test
