#include "core/conformer/granite_layer.h"

#include <ggml.h>

#include "core/blocks/conv_blocks.h"
#include "core/blocks/graph_helpers.h"

namespace zelcor::granite_conformer {
namespace {

constexpr float kNormEps = 1e-5f;

// Pre-normed convolution module, without residual: x [d, t, B] -> [d, t_out, B].
ggml_tensor* conv_module(ggml_context* ctx, ggml_tensor* x, const GraniteLayerWeights& w, int kernel,
                         ggml_tensor* frame_mask, bool halve) {
  ggml_tensor* pair = linear(ctx, norm_affine(ctx, x, w.norm_conv_w, w.norm_conv_b), w.pw1_w, w.pw1_b);
  const int64_t c = pair->ne[0] / 2, t = pair->ne[1], b = pair->ne[2];
  ggml_tensor* value = ggml_view_3d(ctx, pair, c, t, b, pair->nb[1], pair->nb[2], 0);
  ggml_tensor* gate = ggml_view_3d(ctx, pair, c, t, b, pair->nb[1], pair->nb[2], c * ggml_element_size(pair));
  ggml_tensor* h = ggml_mul(ctx, value, ggml_sigmoid(ctx, gate));  // [C, t, B]
  if (frame_mask != nullptr) h = ggml_mul(ctx, h, frame_mask);
  ggml_tensor* time_major = ggml_reshape_4d(ctx, ggml_cont(ctx, ggml_transpose(ctx, h)), t, 1, c, b);
  ggml_tensor* dw = ggml_reshape_4d(ctx, w.dw_w, kernel, 1, 1, c);
  h = conv2d_f32(ctx, dw, time_major, halve ? 2 : 1, 1, (kernel - 1) / 2, 0, 1, 1);  // [t_out, 1, C, B]
  h = channel_affine(ctx, ggml_reshape_3d(ctx, h, h->ne[0], c, b), w.bn_scale, w.bn_shift);
  h = ggml_silu(ctx, ggml_cont(ctx, ggml_transpose(ctx, h)));  // [C, t_out, B]
  return linear(ctx, h, w.pw2_w, w.pw2_b);
}

// x'[t] = (x[2t] + x[2t + 1]) / 2 for t < floor(T / 2).
ggml_tensor* pool_pairs(ggml_context* ctx, ggml_tensor* x) {
  const int64_t d = x->ne[0], half = x->ne[1] / 2, b = x->ne[2];
  ggml_tensor* even = ggml_view_3d(ctx, x, d, half, b, 2 * x->nb[1], x->nb[2], 0);
  ggml_tensor* odd = ggml_view_3d(ctx, x, d, half, b, 2 * x->nb[1], x->nb[2], x->nb[1]);
  return ggml_scale(ctx, ggml_add(ctx, even, odd), 0.5f);
}

}  // namespace

GraniteLayerOutput build_granite_layer(ggml_context* ctx, ggml_tensor* x, const GraniteLayerWeights& w,
                                       const GraniteLayerDims& dims, const GraniteBlockInputs& in,
                                       bool halve) {
  GraniteLayerOutput o;
  x = ff_half_residual(ctx, x, w.norm_ff1_w, w.norm_ff1_b, w.ff1_up_w, w.ff1_up_b, w.ff1_down_w,
                       w.ff1_down_b);
  ggml_tensor* post_ff1 = x;
  ggml_tensor* a =
      shaw_block_attn(ctx, x, in.zero_pad, in.pad_mask, w.attn, dims.n_heads, dims.head_dim, kNormEps,
                      pack_blocks(dims.block_len, static_cast<uint32_t>(in.n_blocks)), in.t, in.pos_rows);
  if (a == nullptr) return o;
  x = ggml_add(ctx, x, a);
  ggml_tensor* post_attn = x;

  ggml_tensor* h = conv_module(ctx, x, w, dims.conv_kernel, in.frame_mask, halve);
  if (halve) {
    x = pool_pairs(ctx, x);
    if (h->ne[1] != x->ne[1]) h = ggml_view_3d(ctx, h, h->ne[0], x->ne[1], h->ne[2], h->nb[1], h->nb[2], 0);
  }
  x = ggml_add(ctx, x, h);
  ggml_tensor* post_conv = x;
  x = ff_half_residual(ctx, x, w.norm_ff2_w, w.norm_ff2_b, w.ff2_up_w, w.ff2_up_b, w.ff2_down_w,
                       w.ff2_down_b);
  o.post_ff1 = post_ff1;
  o.post_attn = post_attn;
  o.post_conv = post_conv;
  o.post_ff2 = x;
  o.out = norm_affine(ctx, x, w.norm_out_w, w.norm_out_b);
  return o;
}

SelfConditioning build_self_conditioning(ggml_context* ctx, ggml_tensor* x, ggml_tensor* ctc_w,
                                         ggml_tensor* ctc_b, ggml_tensor* bypass_w, ggml_tensor* bypass_b) {
  SelfConditioning s;
  s.mid_logits = linear(ctx, x, ctc_w, ctc_b);
  s.probs = ggml_soft_max(ctx, s.mid_logits);
  s.injection = linear(ctx, s.probs, bypass_w, bypass_b);
  s.out = ggml_add(ctx, x, s.injection);
  return s;
}

}  // namespace zelcor::granite_conformer
