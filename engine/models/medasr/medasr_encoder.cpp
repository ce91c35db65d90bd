#include "models/medasr/medasr_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"
#include "core/blocks/conv_blocks.h"
#include "core/blocks/conv_module.h"
#include "core/blocks/graph_helpers.h"
#include "core/limits/graph_budget.h"
#include "zelcor.h"

namespace zelcor::medasr {
namespace {

struct LayerSettings {
  int64_t hidden = 0;
  int64_t n_heads = 0;
  int64_t head_dim = 0;
  int64_t T = 0;
  int64_t B = 0;
  float eps = 1e-5f;
  bool flash = false;
  bool cpu = false;
  ggml_tensor* positions = nullptr;
  ggml_tensor* attn_mask = nullptr;
  ConvModuleOptions conv;
};

ggml_tensor* layer_norm(ggml_context* ctx, ggml_tensor* x, ggml_tensor* weight, float eps) {
  return ggml_mul(ctx, ggml_norm(ctx, x, eps), weight);
}

ggml_tensor* scaled(ggml_context* ctx, ggml_tensor* x, float weight) {
  return weight == 1.0f ? x : ggml_scale(ctx, x, weight);
}

// x w0 + h w1, leaving out a weight of 1.
ggml_tensor* weighted_residual(ggml_context* ctx, ggml_tensor* x, ggml_tensor* h, float w0, float w1) {
  return ggml_add(ctx, scaled(ctx, x, w0), scaled(ctx, h, w1));
}

ggml_tensor* feed_forward(ggml_context* ctx, ggml_tensor* x, ggml_tensor* norm, ggml_tensor* up,
                          ggml_tensor* down, const LayerSettings& s) {
  ggml_tensor* h = mul_mat_acc32(ctx, up, layer_norm(ctx, x, norm, s.eps));
  return mul_mat_acc32(ctx, down, ggml_silu(ctx, h));
}

// [hidden, T, B] -> [head_dim, H, T, B]
ggml_tensor* split_heads(ggml_context* ctx, ggml_tensor* x, const LayerSettings& s) {
  return ggml_reshape_4d(ctx, x, s.head_dim, s.n_heads, s.T, s.B);
}

ggml_tensor* rotate(ggml_context* ctx, ggml_tensor* x, const LayerSettings& s, const MedAsrHParams& hp) {
  return ggml_rope_ext(ctx, x, s.positions, nullptr, static_cast<int>(s.head_dim), GGML_ROPE_TYPE_NEOX,
                       hp.max_pos_emb, hp.rope_theta, 1.0f, 0.0f, 1.0f, 32.0f, 1.0f);
}

// Multi-head self-attention with rotary queries and keys: [hidden, T, B] -> [hidden, T, B].
ggml_tensor* self_attention(ggml_context* ctx, ggml_tensor* a, const MedAsrBlockWeights& l,
                            const LayerSettings& s, const MedAsrHParams& hp) {
  ggml_tensor* q = rotate(ctx, split_heads(ctx, mul_mat_acc32(ctx, l.attn_q_w, a), s), s, hp);
  ggml_tensor* k = rotate(ctx, split_heads(ctx, mul_mat_acc32(ctx, l.attn_k_w, a), s), s, hp);
  ggml_tensor* v = split_heads(ctx, mul_mat_acc32(ctx, l.attn_v_w, a), s);
  const float scale = 1.0f / std::sqrt(static_cast<float>(s.head_dim));

  ggml_tensor* merged = nullptr;  // [head_dim, H, T, B]
  if (s.flash) {
    q = ggml_permute(ctx, q, 0, 2, 1, 3);  // [head_dim, T, H, B]
    k = ggml_permute(ctx, k, 0, 2, 1, 3);
    v = ggml_permute(ctx, v, 0, 2, 1, 3);
    // The CPU attends on F32 keys and values; the GPU kernels take F16 ones.
    if (!s.cpu) {
      k = ggml_cast(ctx, k, GGML_TYPE_F16);
      v = ggml_cast(ctx, v, GGML_TYPE_F16);
    }
    merged = ggml_flash_attn_ext(ctx, q, k, v, nullptr, scale, 0.0f, 0.0f);
    ggml_flash_attn_ext_set_prec(merged, GGML_PREC_F32);
  } else {
    ggml_tensor* qh = ggml_cont(ctx, ggml_permute(ctx, q, 0, 2, 1, 3));  // [head_dim, T, H, B]
    ggml_tensor* kh = ggml_permute(ctx, k, 0, 2, 1, 3);
    ggml_tensor* scores = ggml_mul_mat(ctx, kh, qh);  // [T_keys, T, H, B]
    if (s.attn_mask != nullptr) scores = ggml_add(ctx, scores, s.attn_mask);
    ggml_tensor* probs = ggml_soft_max_ext(ctx, scores, nullptr, scale, 0.0f);
    ggml_tensor* vt = ggml_cont(ctx, ggml_permute(ctx, v, 1, 2, 0, 3));  // [T, head_dim, H, B]
    merged = ggml_permute(ctx, ggml_mul_mat(ctx, vt, probs), 0, 2, 1, 3);
  }
  if (!ggml_is_contiguous(merged)) merged = ggml_cont(ctx, merged);
  return mul_mat_acc32(ctx, l.attn_o_w, ggml_reshape_3d(ctx, merged, s.hidden, s.T, s.B));
}

ggml_tensor* conv_module(ggml_context* ctx, ggml_tensor* c, const MedAsrBlockWeights& l,
                         ggml_tensor* bn_scale, ggml_tensor* bn_shift, const LayerSettings& s) {
  ConvModuleWeights w;
  w.pw1_w = l.conv_pointwise1_w;
  w.dw_w = l.conv_depthwise_w;
  w.pw2_w = l.conv_pointwise2_w;
  w.bn_scale = bn_scale;
  w.bn_shift = bn_shift;
  return conformer_conv_module(ctx, c, w, s.conv);
}

// Layer 0's intermediate results are kept for the dump.
void tap(ggml_tensor* x, int layer, const char* name, MedAsrGraph& g) {
  if (layer == 0) g.block0_taps.push_back(debug_tap(x, name));
}

ggml_tensor* conformer_layer(ggml_context* ctx, ggml_tensor* x, int index, const MedAsrWeights& w,
                             const MedAsrHParams& hp, const LayerSettings& s, MedAsrGraph& g) {
  const MedAsrBlockWeights& l = w.blocks[static_cast<size_t>(index)];
  const float f0 = hp.ff_residual_w0, f1 = hp.ff_residual_w1;
  x = weighted_residual(ctx, x, feed_forward(ctx, x, l.norm_ff1_w, l.ff1_up_w, l.ff1_down_w, s), f0, f1);
  tap(x, index, "enc.block.0.post_ff1", g);
  x = ggml_add(ctx, x, self_attention(ctx, layer_norm(ctx, x, l.norm_attn_w, s.eps), l, s, hp));
  tap(x, index, "enc.block.0.post_attn", g);
  ggml_tensor* c =
      conv_module(ctx, layer_norm(ctx, x, l.norm_conv_w, s.eps), l, g.bn_scale[index], g.bn_shift[index], s);
  x = weighted_residual(ctx, x, c, hp.conv_residual_w0, hp.conv_residual_w1);
  tap(x, index, "enc.block.0.post_conv", g);
  x = weighted_residual(ctx, x, feed_forward(ctx, x, l.norm_ff2_w, l.ff2_up_w, l.ff2_down_w, s), f0, f1);
  tap(x, index, "enc.block.0.post_ff2", g);
  char name[64];
  std::snprintf(name, sizeof(name), "enc.block.%d.out", index);
  return debug_tap(layer_norm(ctx, x, l.norm_post_w, s.eps), name);
}

// Unpadded convolution over time, its bias and ReLU: [T, C_in, B] -> [T', C_out, B].
ggml_tensor* subsampling_conv(ggml_context* ctx, ggml_tensor* x, ggml_tensor* kernel, ggml_tensor* bias,
                              int stride) {
  ggml_tensor* y = conv1d_im2col(ctx, kernel, x, stride, 0, 1);
  return ggml_relu(ctx, ggml_add(ctx, y, ggml_reshape_2d(ctx, bias, 1, ggml_nelements(bias))));
}

// dense, ReLU, conv, ReLU, conv, ReLU, dense: mel [num_mels, T, 1, B] -> [hidden, T_enc, B].
ggml_tensor* subsample(ggml_context* ctx, ggml_tensor* mel, const MedAsrWeights& w, const MedAsrHParams& hp,
                       int64_t B) {
  ggml_tensor* x = ggml_relu(ctx, linear(ctx, mel, w.dense_0_w, w.dense_0_b));
  x = ggml_cont(ctx,
                ggml_transpose(ctx, ggml_reshape_3d(ctx, x, hp.hidden, mel->ne[1], B)));  // [T, hidden, B]
  x = subsampling_conv(ctx, x, w.conv_0_w, w.conv_0_b, hp.sub_stride);
  x = subsampling_conv(ctx, x, w.conv_1_w, w.conv_1_b, hp.sub_stride);
  x = ggml_cont(ctx, ggml_transpose(ctx, x));  // [sub_channels, T_enc, B]
  ggml_tensor* dense_1 = w.dense_1_w;
  if (ggml_is_quantized(dense_1->type)) dense_1 = ggml_cast(ctx, dense_1, GGML_TYPE_F32);
  return linear(ctx, x, dense_1, w.dense_1_b);
}

}  // namespace

size_t medasr_encoder_nodes(const MedAsrHParams& hp) { return stack_graph_nodes(8192, hp.n_layers); }

size_t medasr_encoder_context_bytes(const MedAsrHParams& hp) {
  return stack_context_bytes(size_t{4} << 20, hp.n_layers);
}

MedAsrGraph build_medasr_encoder(ggml_context* ctx, const MedAsrWeights& w, const MedAsrHParams& hp,
                                 int32_t T, const char* backend_name, int32_t B, bool masks) {
  MedAsrGraph g;
  if (ctx == nullptr || T < 1) {
    log_printf(ZELCOR_LOG_ERROR, "medasr encoder: invalid arg (ctx=%p, n_mel_frames=%d)",
               static_cast<void*>(ctx), T);
    return g;
  }
  const int64_t batch = std::max(B, 1);
  const bool padded = B > 1 && masks;
  g.mel_in = debug_mark_output(graph_input(ctx, GGML_TYPE_F32, hp.num_mels, T, 1, batch, "mel.in"));
  const char* backend = backend_name != nullptr ? backend_name : "";

  ggml_tensor* x = debug_tap(subsample(ctx, g.mel_in, w, hp, batch), "enc.subsampling.out");
  g.subsampled = x;
  if (hp.n_layers < 1) return g;
  const int64_t t_enc = x->ne[1];

  g.positions = graph_input(ctx, GGML_TYPE_I32, t_enc, 1, 1, 1, "enc.positions");
  if (padded) {
    g.attn_mask = graph_input(ctx, GGML_TYPE_F32, t_enc, 1, 1, batch, "enc.attn_pad_mask");
    g.conv_mask = graph_input(ctx, GGML_TYPE_F32, t_enc, 1, batch, 1, "enc.conv_pad_mask");
  }
  char name[64];
  for (int l = 0; l < hp.n_layers; ++l) {
    std::snprintf(name, sizeof(name), "enc.block.%d.conv_bn.scale", l);
    g.bn_scale.push_back(graph_input(ctx, GGML_TYPE_F32, hp.hidden, 1, 1, 1, name));
    std::snprintf(name, sizeof(name), "enc.block.%d.conv_bn.bias", l);
    g.bn_shift.push_back(graph_input(ctx, GGML_TYPE_F32, hp.hidden, 1, 1, 1, name));
  }

  bool flash = true;
  bool unused_decoder_flash = true;
  apply_flash_env(flash, unused_decoder_flash);
  g.flash = flash && g.attn_mask == nullptr;

  LayerSettings s;
  s.hidden = hp.hidden;
  s.n_heads = hp.n_heads;
  s.head_dim = hp.hidden / hp.n_heads;
  s.T = t_enc;
  s.B = batch;
  s.eps = hp.layer_norm_eps;
  s.flash = g.flash;
  s.cpu = std::strstr(backend, "CPU") != nullptr;
  s.positions = g.positions;
  s.attn_mask = g.attn_mask;
  s.conv.conv_kernel = hp.conv_kernel;
  s.conv.conv_context_left = (hp.conv_kernel - 1) / 2;
  s.conv.conv_context_right = hp.conv_kernel - 1 - s.conv.conv_context_left;
  s.conv.direct_pointwise = use_direct_pointwise_conv(backend);
  s.conv.direct_depthwise = true;
  s.conv.conv_time_mask = g.conv_mask;

  for (int l = 0; l < hp.n_layers; ++l) {
    x = conformer_layer(ctx, x, l, w, hp, s, g);
    g.block_out.push_back(x);
  }
  g.out_norm = debug_tap(layer_norm(ctx, x, w.out_norm_w, s.eps), "enc.out_norm.out");
  g.raw_logits = set_tensor_name(linear(ctx, g.out_norm, w.ctc_proj_w, w.ctc_proj_b), "enc.ctc_logits.raw");
  g.logits = set_tensor_name(ggml_cont(ctx, ggml_transpose(ctx, g.raw_logits)), "enc.ctc_logits");
  ggml_set_output(g.raw_logits);
  ggml_set_output(g.logits);

  g.graph = ggml_new_graph_custom(ctx, medasr_encoder_nodes(hp), false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "medasr encoder: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(g.graph, g.raw_logits);
  ggml_build_forward_expand(g.graph, g.logits);
  g.out = g.logits;
  return g;
}

}  // namespace zelcor::medasr
