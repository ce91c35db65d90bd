#include "models/moonshine_streaming/moonshine_streaming_encoder.h"

#include <cmath>
#include <string>

#include <ggml.h>

#include "core/api/log.h"
#include "core/blocks/conv_blocks.h"
#include "core/blocks/graph_helpers.h"
#include "core/blocks/head_attention.h"
#include "core/limits/graph_budget.h"
#include "zelcor.h"

namespace zelcor::moonshine_streaming {
namespace {

constexpr int kConvStride = 2;
constexpr int kConvLeftPad = 4;
constexpr int32_t kAllTapsUpTo = 8;

struct Heads {
  int64_t width = 0, hd = 0, heads = 0, padded_hd = 0;
  float scale = 1.0f;
};

// A causal stride-2 convolution of channel-major x [C_in, T]: zero frames before the first, none
// after; result [C_out, ceil(T / 2)] plus the bias.
ggml_tensor* causal_conv(ggml_context* ctx, ggml_tensor* x, ggml_tensor* kernel, ggml_tensor* bias) {
  ggml_tensor* t = ggml_cont(ctx, ggml_transpose(ctx, x));  // [T, C_in]
  t = ggml_pad_ext(ctx, t, kConvLeftPad, 0, 0, 0, 0, 0, 0, 0);
  ggml_tensor* y = conv1d_im2col_channels_major(ctx, kernel, t, kConvStride, 0, 1);  // [C_out, T_out, 1]
  return ggml_add(ctx, ggml_reshape_2d(ctx, y, y->ne[0], y->ne[1]), bias);
}

// [A, T] -> heads [hd, T, H].
ggml_tensor* heads_of(ggml_context* ctx, ggml_tensor* x, const Heads& h) {
  return ggml_permute(ctx, ggml_reshape_3d(ctx, x, h.hd, h.heads, x->ne[1]), 0, 2, 1, 3);
}

ggml_tensor* block(ggml_context* ctx, ggml_tensor* x, const MoonshineStreamingEncoderBlock& b, const Heads& h,
                   ggml_tensor* mask, bool flash) {
  ggml_tensor* n = norm_affine(ctx, x, b.norm_attn, nullptr);
  ggml_tensor* q = heads_of(ctx, mul_mat_acc32(ctx, b.q, n), h);
  ggml_tensor* k = heads_of(ctx, mul_mat_acc32(ctx, b.k, n), h);
  ggml_tensor* v = heads_of(ctx, mul_mat_acc32(ctx, b.v, n), h);
  ggml_tensor* att =
      ggml_reshape_2d(ctx, attend_heads(ctx, q, k, v, mask, h.scale, h.padded_hd, flash), h.width, x->ne[1]);
  x = ggml_add(ctx, x, mul_mat_acc32(ctx, b.out, att));
  n = norm_affine(ctx, x, b.norm_ffn, nullptr);
  n = linear(ctx, ggml_gelu_erf(ctx, linear(ctx, n, b.fc1_w, b.fc1_b)), b.fc2_w, b.fc2_b);
  return ggml_add(ctx, x, n);
}

}  // namespace

size_t encoder_graph_nodes(const MoonshineStreamingHParams& hp) {
  return stack_graph_nodes(8192, hp.enc_n_layers);
}

size_t encoder_graph_context_bytes(const MoonshineStreamingHParams& hp) {
  return stack_context_bytes(size_t{16} << 20, hp.enc_n_layers);
}

bool is_tap_block(int32_t block, int32_t n_blocks) {
  if (block < 0 || block >= n_blocks) return false;
  if (n_blocks <= kAllTapsUpTo) return true;
  const double last = n_blocks - 1;
  for (double at :
       {0.0, std::nearbyint(last * 0.25), std::nearbyint(last * 0.5), std::nearbyint(last * 0.75), last}) {
    if (block == static_cast<int32_t>(at)) return true;
  }
  return false;
}

EncoderGraph build_encoder_graph(ggml_context* ctx, const MoonshineStreamingWeights& w,
                                 const MoonshineStreamingHParams& hp, int32_t n_input, bool flash, EncoderPart part) {
  EncoderGraph g;
  if (ctx == nullptr || n_input <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "moonshine_streaming encoder: invalid arg (ctx=%p, n_samples=%d)",
               static_cast<void*>(ctx), n_input);
    return g;
  }
  auto tap = [&](ggml_tensor* t, const std::string& name) {
    g.taps.push_back(debug_tap(t, name.c_str()));
    return t;
  };
  ggml_tensor* x = nullptr;
  if (part == EncoderPart::Blocks) {
    g.audio = graph_input(ctx, GGML_TYPE_F32, hp.enc_d_model, n_input, 1, 1, "enc.features.in");
    g.taps.push_back(g.audio);
    g.T_enc = n_input;
    x = g.audio;
  } else {
    if (hp.frame_len < 1 || n_input < hp.frame_len) {
      log_printf(ZELCOR_LOG_ERROR, "moonshine_streaming encoder: input too short (n_samples=%d → T_enc=0)",
                 n_input);
      return g;
    }
    if (n_input % hp.frame_len != 0) {
      log_printf(
          ZELCOR_LOG_ERROR,
          "moonshine_streaming encoder: n_samples=%d not a multiple of frame_len=%d (caller must right-pad "
          "before calling)",
          n_input, hp.frame_len);
      return g;
    }
    const EncoderFrames frames = encoder_frames(hp, n_input);
    g.audio = graph_input(ctx, GGML_TYPE_F32, n_input, 1, 1, 1, "enc.audio.in");
    g.taps.push_back(g.audio);
    g.T_enc = frames.T_enc;
    x = ggml_reshape_2d(ctx, g.audio, hp.frame_len, frames.T);
    x = tap(ggml_norm(ctx, x, hp.cmvn_eps), "enc.embedder.cmvn.out");
    // asinh(k x) = ln(k x + sqrt((k x)^2 + 1)) with k = exp(log_k).
    ggml_tensor* s = ggml_mul(ctx, x, ggml_exp(ctx, w.comp_log_k));
    ggml_tensor* root = ggml_sqrt(ctx, ggml_scale_bias(ctx, ggml_sqr(ctx, s), 1.0f, 1.0f));
    x = tap(ggml_log(ctx, ggml_add(ctx, s, root)), "enc.embedder.comp.out");
    x = tap(ggml_silu(ctx, mul_mat_acc32(ctx, w.linear, x)), "enc.embedder.linear.out");           // [E, T]
    x = tap(ggml_silu(ctx, causal_conv(ctx, x, w.conv1_w, w.conv1_b)), "enc.embedder.conv1.out");  // [2E, T1]
    x = tap(causal_conv(ctx, x, w.conv2_w, w.conv2_b), "enc.embedder.conv2.out");                  // [E, T_enc]
  }

  if (part != EncoderPart::Embedder) {
    Heads h;
    h.heads = hp.enc_n_heads;
    h.hd = hp.enc_head_dim;
    h.width = h.heads * h.hd;
    h.padded_hd = attention_head_dim(hp, hp.enc_head_dim);
    h.scale = 1.0f / std::sqrt(static_cast<float>(h.hd));
    const int32_t n_blocks = static_cast<int32_t>(w.enc_blocks.size());
    for (int32_t l = 0; l < n_blocks; ++l) {
      const std::string index = std::to_string(l);
      g.masks.push_back(
          graph_input(ctx, GGML_TYPE_F32, g.T_enc, g.T_enc, 1, 1, ("enc.swa_mask." + index).c_str()));
      ggml_tensor* mask = ggml_cast(ctx, g.masks.back(), GGML_TYPE_F16);
      x = block(ctx, x, w.enc_blocks[static_cast<size_t>(l)], h, mask, flash);
      if (is_tap_block(l, n_blocks)) tap(x, "enc.block." + index + ".out");
    }
    x = tap(norm_affine(ctx, x, w.enc_final_norm, nullptr), "enc.final");
  }
  g.output = x;
  ggml_set_output(g.output);

  g.graph = ggml_new_graph_custom(ctx, encoder_graph_nodes(hp), false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "moonshine_streaming encoder: ggml_new_graph_custom failed");
    g.T_enc = 0;
    return g;
  }
  ggml_build_forward_expand(g.graph, g.output);
  return g;
}

}  // namespace zelcor::moonshine_streaming
