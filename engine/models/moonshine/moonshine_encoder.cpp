#include "models/moonshine/moonshine_encoder.h"

#include <cmath>
#include <string>

#include <ggml.h>

#include "core/api/log.h"
#include "core/blocks/conv_blocks.h"
#include "core/blocks/graph_helpers.h"
#include "core/blocks/head_attention.h"
#include "core/blocks/partial_rope.h"
#include "core/limits/graph_budget.h"
#include "zelcor.h"

namespace zelcor::moonshine {
namespace {

struct Attention {
  int64_t d = 0, hd = 0, heads = 0, padded_hd = 0;
  int32_t rope_dims = 0;
  float theta = 0.0f, scale = 0.0f;
};

// A channel-major [C, T] tensor in the time-major layout the convolutions read.
ggml_tensor* time_major(ggml_context* ctx, ggml_tensor* x) { return ggml_cont(ctx, ggml_transpose(ctx, x)); }

// [d, T] -> heads [hd, T, H], rotated when asked.
ggml_tensor* heads_of(ggml_context* ctx, ggml_tensor* x, const Attention& a, ggml_tensor* positions,
                      bool rotate) {
  ggml_tensor* h = ggml_reshape_3d(ctx, x, a.hd, a.heads, x->ne[1]);
  if (rotate) h = partial_rope(ctx, h, positions, a.rope_dims, a.theta);
  return ggml_permute(ctx, h, 0, 2, 1, 3);
}

ggml_tensor* block(ggml_context* ctx, ggml_tensor* x, const MoonshineEncoderBlock& b, const Attention& a,
                   ggml_tensor* positions, bool flash) {
  ggml_tensor* h = norm_affine(ctx, x, b.norm_attn, nullptr);
  ggml_tensor* q = heads_of(ctx, mul_mat_acc32(ctx, b.q, h), a, positions, true);
  ggml_tensor* k = heads_of(ctx, mul_mat_acc32(ctx, b.k, h), a, positions, true);
  ggml_tensor* v = heads_of(ctx, mul_mat_acc32(ctx, b.v, h), a, positions, false);
  ggml_tensor* att =
      ggml_reshape_2d(ctx, attend_heads(ctx, q, k, v, nullptr, a.scale, a.padded_hd, flash), a.d, x->ne[1]);
  x = ggml_add(ctx, x, mul_mat_acc32(ctx, b.out, att));
  h = norm_affine(ctx, x, b.norm_ffn, nullptr);
  h = linear(ctx, ggml_gelu_erf(ctx, linear(ctx, h, b.fc1_w, b.fc1_b)), b.fc2_w, b.fc2_b);
  return ggml_add(ctx, x, h);
}

}  // namespace

size_t moonshine_encoder_nodes(const MoonshineHParams& hp) {
  return stack_graph_nodes(8192, hp.enc_n_layers);
}

size_t moonshine_encoder_context_bytes(const MoonshineHParams& hp) {
  return stack_context_bytes(size_t{8} << 20, hp.enc_n_layers);
}

MoonshineEncoderGraph build_moonshine_encoder(ggml_context* ctx, const MoonshineWeights& w,
                                              const MoonshineHParams& hp, int32_t n_samples, bool flash,
                                              int32_t device_kind) {
  MoonshineEncoderGraph g;
  if (ctx == nullptr || n_samples <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "moonshine encoder: invalid arg (ctx=%p, n_samples=%d)",
               static_cast<void*>(ctx), n_samples);
    return g;
  }
  const int32_t t_enc = moonshine_encoder_frames(hp, n_samples);
  if (t_enc <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "moonshine encoder: input too short (n_samples=%d produces T_enc<=0)",
               n_samples);
    return g;
  }
  auto tap = [&](ggml_tensor* t, const std::string& name) {
    g.taps.push_back(debug_tap(t, name.c_str()));
    return t;
  };
  g.audio = graph_input(ctx, GGML_TYPE_F32, n_samples, 1, 1, 1, "enc.audio.in");
  g.positions = graph_input(ctx, GGML_TYPE_I32, t_enc, 1, 1, 1, "enc.pos_ids");
  g.taps.push_back(g.audio);
  const std::vector<int32_t>& s = hp.stem_strides;

  ggml_tensor* x = ggml_reshape_2d(ctx, g.audio, n_samples, 1);
  x = tap(ggml_tanh(ctx, conv1d_im2col_channels_major(ctx, w.conv0_w, x, s[0], 0, 1)),
          "enc.conv1.out");  // [c0, T1]
  const int64_t c0 = x->ne[0], t1 = x->ne[1];
  x = ggml_reshape_2d(
      ctx,
      ggml_group_norm(ctx, ggml_reshape_4d(ctx, x, c0, t1, 1, 1), hp.groupnorm_num_groups, hp.groupnorm_eps),
      c0, t1);
  x = tap(ggml_add(ctx, ggml_mul(ctx, x, w.norm_w), w.norm_b), "enc.groupnorm.out");
  x = conv1d_im2col_channels_major(ctx, w.conv1_w, time_major(ctx, x), s[1], 0, 1);
  x = tap(ggml_gelu_erf(ctx, ggml_add(ctx, x, w.conv1_b)), "enc.conv2.out");
  x = conv1d_im2col_channels_major(ctx, w.conv2_w, time_major(ctx, x), s[2], 0, 1);
  x = tap(ggml_gelu_erf(ctx, ggml_add(ctx, x, w.conv2_b)), "enc.conv3.out");  // [d, T_enc]
  x = ggml_reshape_2d(ctx, x, x->ne[0], x->ne[1]);

  Attention a;
  a.d = hp.enc_d_model;
  a.heads = hp.enc_n_heads;
  a.hd = moonshine_head_dim(hp, hp.enc_n_heads);
  a.padded_hd = moonshine_attention_head_dim(hp, static_cast<int32_t>(a.hd), device_kind);
  a.rope_dims = moonshine_rope_dims(hp, static_cast<int32_t>(a.hd));
  a.theta = hp.rope_theta;
  a.scale = 1.0f / std::sqrt(static_cast<float>(a.hd));
  for (size_t l = 0; l < w.enc_blocks.size(); ++l)
    x = tap(block(ctx, x, w.enc_blocks[l], a, g.positions, flash), "enc.block." + std::to_string(l) + ".out");
  g.output = tap(norm_affine(ctx, x, w.enc_final_norm, nullptr), "enc.final");
  ggml_set_output(g.output);

  g.graph = ggml_new_graph_custom(ctx, moonshine_encoder_nodes(hp), false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "moonshine encoder: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(g.graph, g.output);
  g.T_enc = t_enc;
  return g;
}

}  // namespace zelcor::moonshine
