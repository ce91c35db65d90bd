#include "models/gigaam/gigaam_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"
#include "core/blocks/conv_blocks.h"
#include "core/blocks/conv_module.h"
#include "core/blocks/graph_helpers.h"
#include "core/weights/panel_weights.h"
#include "zelcor.h"

namespace zelcor::gigaam {
namespace {

constexpr size_t kMinNodes = 8192;
constexpr size_t kNodesPerLayer = 256;
constexpr size_t kMinContextBytes = 4u << 20;
constexpr float kRopeBase = 5000.0f;

struct LayerSettings {
  int32_t d_model = 0;
  int32_t n_heads = 0;
  int32_t head_dim = 0;
  int32_t T = 0;
  int32_t B = 0;
  bool flash = false;
  bool cpu = false;
  ConvModuleOptions conv;
  ggml_tensor* positions = nullptr;
  ggml_tensor* attn_mask = nullptr;
};

// Stride-2 convolution over time, bias, ReLU and the optional valid-frame mask: [T, C, B] -> [T', C', B],
// or [C', T', B] when channel-major (the layout of the blocks, with the bias added inside the product).
ggml_tensor* subsample_step(ggml_context* ctx, ggml_tensor* x, ggml_tensor* kernel, ggml_tensor* bias,
                            ggml_tensor* mask, bool channel_major) {
  const int pad = static_cast<int>((kernel->ne[0] - 1) / 2);
  ggml_tensor* y = nullptr;
  if (channel_major) {
    y = ggml_relu(ctx, ggml_add(ctx, conv1d_im2col_channels_major(ctx, kernel, x, 2, pad, 1), bias));
    if (mask != nullptr) mask = ggml_reshape_3d(ctx, mask, 1, mask->ne[0], mask->ne[2]);
  } else {
    y = conv1d_im2col(ctx, kernel, x, 2, pad, 1);
    y = ggml_relu(ctx, ggml_add(ctx, y, ggml_reshape_2d(ctx, bias, 1, ggml_nelements(bias))));
  }
  return mask != nullptr ? ggml_mul(ctx, y, mask) : y;
}

// [D, T, B] -> [head_dim, H, T, B]
ggml_tensor* split_heads(ggml_context* ctx, ggml_tensor* x, const LayerSettings& s) {
  return ggml_reshape_4d(ctx, x, s.head_dim, s.n_heads, x->ne[1], s.B);
}

// Masked softmax over keys of scores [T_keys, T_q, H, B] computed on contiguous heads, so that both
// attention products run on the matrix-product kernels rather than per-row dot products.
ggml_tensor* attend_dense(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v,
                          const LayerSettings& s, float scale) {
  ggml_tensor* qh = ggml_cont(ctx, ggml_permute(ctx, split_heads(ctx, q, s), 0, 2, 1, 3));  // [hd, T, H, B]
  ggml_tensor* kh = ggml_permute(ctx, split_heads(ctx, k, s), 0, 2, 1, 3);                  // [hd, T, H, B]
  ggml_tensor* scores = ggml_mul_mat(ctx, kh, qh);                                          // [T, T, H, B]
  ggml_tensor* probs = ggml_soft_max(ctx, ggml_add(ctx, ggml_scale(ctx, scores, scale), s.attn_mask));
  // [T, head_dim, H, B]
  ggml_tensor* vt = ggml_cont(ctx, ggml_permute(ctx, split_heads(ctx, v, s), 1, 2, 0, 3));
  ggml_tensor* heads = ggml_mul_mat(ctx, vt, probs);  // [head_dim, T_q, H, B]
  return ggml_permute(ctx, heads, 0, 2, 1, 3);
}

// Multi-head self-attention with rotary positions on the query and key inputs: [D, T, B] -> [D, T, B].
ggml_tensor* rotary_attention(ggml_context* ctx, ggml_tensor* a, const GigaamLayerWeights& l,
                              const LayerSettings& s) {
  ggml_tensor* rotated = ggml_rope_ext(ctx, split_heads(ctx, a, s), s.positions, nullptr, s.head_dim,
                                       GGML_ROPE_TYPE_NEOX, 0, kRopeBase, 1.0f, 0.0f, 1.0f, 32.0f, 1.0f);
  rotated = ggml_reshape_3d(ctx, rotated, s.d_model, s.T, s.B);
  ggml_tensor* q = linear(ctx, rotated, l.attn_q_w, l.attn_q_b);
  ggml_tensor* k = linear(ctx, rotated, l.attn_k_w, l.attn_k_b);
  ggml_tensor* v = linear(ctx, a, l.attn_v_w, l.attn_v_b);
  const float scale = 1.0f / std::sqrt(static_cast<float>(s.head_dim));

  ggml_tensor* merged = nullptr;  // [head_dim, H, T, B]
  if (s.flash) {
    // [head_dim, T, H, B]
    q = ggml_permute(ctx, split_heads(ctx, q, s), 0, 2, 1, 3);
    k = ggml_permute(ctx, split_heads(ctx, k, s), 0, 2, 1, 3);
    v = ggml_permute(ctx, split_heads(ctx, v, s), 0, 2, 1, 3);
    // The CPU attends on F32 keys and values; the GPU kernels take F16 ones.
    if (!s.cpu) {
      k = ggml_cast(ctx, k, GGML_TYPE_F16);
      v = ggml_cast(ctx, v, GGML_TYPE_F16);
    }
    merged = ggml_flash_attn_ext(ctx, q, k, v, nullptr, scale, 0.0f, 0.0f);
    ggml_flash_attn_ext_set_prec(merged, GGML_PREC_F32);
  } else {
    merged = attend_dense(ctx, q, k, v, s, scale);
  }
  // Flash attention's heads come out in place; the dense ones are a permuted view.
  if (!ggml_is_contiguous(merged)) merged = ggml_cont(ctx, merged);
  ggml_tensor* y = ggml_reshape_3d(ctx, merged, s.d_model, s.T, s.B);
  return linear(ctx, y, l.attn_out_w, l.attn_out_b);
}

ConvModuleWeights conv_weights(const GigaamLayerWeights& l) {
  ConvModuleWeights w;
  w.pw1_w = l.conv_pointwise1_w;
  w.pw1_b = l.conv_pointwise1_b;
  w.dw_w = l.conv_depthwise_w;
  w.dw_b = l.conv_depthwise_b;
  w.pw2_w = l.conv_pointwise2_w;
  w.pw2_b = l.conv_pointwise2_b;
  w.conv_ln_w = l.conv_ln_w;
  w.conv_ln_b = l.conv_ln_b;
  return w;
}

ggml_tensor* conformer_block(ggml_context* ctx, ggml_tensor* x, const GigaamLayerWeights& l,
                             const LayerSettings& s, int index, GigaamGraph& g) {
  x = ff_half_residual(ctx, x, l.norm_ff1_w, l.norm_ff1_b, l.ff1_linear1_w, l.ff1_linear1_b, l.ff1_linear2_w,
                       l.ff1_linear2_b);
  x = ggml_add(ctx, x, rotary_attention(ctx, norm_affine(ctx, x, l.norm_attn_w, l.norm_attn_b), l, s));
  if (index == 0) g.after_attn = debug_tap(x, "enc.block.0.after_attn");
  ggml_tensor* conv_in = norm_affine(ctx, x, l.norm_conv_w, l.norm_conv_b);
  x = ggml_add(ctx, x, conformer_conv_module(ctx, conv_in, conv_weights(l), s.conv));
  if (index == 0) g.after_conv = debug_tap(x, "enc.block.0.after_conv");
  x = ff_half_residual(ctx, x, l.norm_ff2_w, l.norm_ff2_b, l.ff2_linear1_w, l.ff2_linear1_b, l.ff2_linear2_w,
                       l.ff2_linear2_b);
  return norm_affine(ctx, x, l.norm_out_w, l.norm_out_b);
}

}  // namespace

int32_t gigaam_encoder_frames(int32_t mel_frames) { return (mel_frames - 1) / 4 + 1; }

size_t gigaam_graph_nodes(const GigaamHParams& hp) {
  return std::max(kMinNodes, kNodesPerLayer * (static_cast<size_t>(hp.n_layers) + 1));
}

size_t gigaam_compute_context_bytes(const GigaamHParams& hp) {
  const size_t nodes = gigaam_graph_nodes(hp);
  return std::max(kMinContextBytes,
                  nodes * ggml_tensor_overhead() + ggml_graph_overhead_custom(nodes, false));
}

GigaamGraph build_gigaam_encoder(ggml_context* ctx, const GigaamWeights& w, const GigaamHParams& hp,
                                 int32_t T, const char* backend_name, int32_t B, bool masks) {
  GigaamGraph g;
  if (ctx == nullptr || T < 1) {
    log_printf(ZELCOR_LOG_ERROR, "gigaam encoder: invalid arg (ctx=%p, n_mel_frames=%d)",
               static_cast<void*>(ctx), T);
    return g;
  }
  const int32_t batch = std::max(B, 1);
  ggml_tensor* mel = graph_input(ctx, GGML_TYPE_F32, T, hp.num_mels, batch, 1, "mel.in");
  if (mel == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "gigaam encoder: failed to allocate mel_in tensor");
    return g;
  }
  const int32_t t1 = (T - 1) / 2 + 1;
  const int32_t t2 = gigaam_encoder_frames(T);
  ggml_tensor* mask_s1 = nullptr;
  ggml_tensor* mask_s2 = nullptr;
  if (masks) {
    mask_s1 = graph_input(ctx, GGML_TYPE_F32, t1, 1, batch, 1, "enc.pre_encode.mask_s1");
    mask_s2 = graph_input(ctx, GGML_TYPE_F32, t2, 1, batch, 1, "enc.pre_encode.mask_s2");
  }

  ggml_tensor* x = subsample_step(ctx, mel, w.subs_conv0_w, w.subs_conv0_b, mask_s1, false);
  x = debug_tap(subsample_step(ctx, x, w.subs_conv2_w, w.subs_conv2_b, mask_s2, true),
                "enc.subsample.out");  // [D, T', B]
  ggml_tensor* subsampled = x;

  LayerSettings s;
  ggml_tensor* positions = nullptr;
  ggml_tensor* attn_mask = nullptr;
  ggml_tensor* conv_mask = nullptr;
  if (hp.n_layers > 0) {
    if (masks) {
      attn_mask = graph_input(ctx, GGML_TYPE_F32, t2, 1, 1, batch, "enc.attn_pad_mask");
      conv_mask = graph_input(ctx, GGML_TYPE_F32, t2, 1, batch, 1, "enc.conv_pad_mask");
    }
    positions = graph_input(ctx, GGML_TYPE_I32, t2, 1, 1, 1, "enc.positions");
    const bool cpu = backend_name != nullptr && std::strstr(backend_name, "CPU") != nullptr;
    s.d_model = hp.d_model;
    s.n_heads = hp.n_heads;
    s.head_dim = hp.d_model / hp.n_heads;
    s.T = t2;
    s.B = batch;
    s.cpu = cpu;
    s.flash = attn_mask == nullptr;
    s.positions = positions;
    s.attn_mask = attn_mask;
    s.conv.conv_kernel = hp.conv_kernel;
    // Weights held as panels are read by products alone.
    s.conv.direct_pointwise = use_direct_pointwise_conv(backend_name != nullptr ? backend_name : "") ||
                              held_as_panels(w.layers[0].conv_pointwise1_w);
    s.conv.direct_depthwise = true;
    s.conv.channels_last = cpu;
    s.conv.conv_layer_norm = true;
    s.conv.conv_time_mask = conv_mask;
  }

  g.mid_index = hp.n_layers / 2 - 1;
  g.last_index = hp.n_layers - 1;
  char name[64];
  for (int32_t i = 0; i < hp.n_layers; ++i) {
    x = conformer_block(ctx, x, w.layers[static_cast<size_t>(i)], s, i, g);
    if (i != 0 && i != g.mid_index && i != g.last_index) continue;
    std::snprintf(name, sizeof(name), "enc.block.%d.out", i);
    ggml_tensor* out = debug_tap(x, name);
    if (i == 0) g.block0_out = out;
    if (i == g.mid_index) g.mid_out = out;
    if (i == g.last_index) g.last_out = out;
  }

  // A copy of its own, so the name of the last tap stays.
  ggml_tensor* encoded = set_tensor_name(ggml_cont(ctx, x), "rnnt.encoded");
  ggml_set_output(encoded);
  ggml_tensor* out = set_tensor_name(ggml_cont(ctx, ggml_transpose(ctx, encoded)), "enc.out");
  ggml_set_output(out);
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, gigaam_graph_nodes(hp), false);
  if (graph == nullptr) return g;
  ggml_build_forward_expand(graph, out);

  g.mel_in = mel;
  g.mask_s1 = mask_s1;
  g.mask_s2 = mask_s2;
  g.attn_mask = attn_mask;
  g.conv_mask = conv_mask;
  g.positions = positions;
  g.subsample_out = subsampled;
  g.encoded = encoded;
  g.out = out;
  g.graph = graph;
  return g;
}

}  // namespace zelcor::gigaam
