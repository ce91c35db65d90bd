#include "models/granite_speech_nar/granite_nar_projector.h"
#include "core/limits/graph_budget.h"

#include <ggml.h>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"
#include "core/blocks/qformer_attention.h"
#include "zelcor.h"

namespace zelcor::granite_nar {
namespace {

constexpr int kGraphNodes = 4096;

ggml_tensor* layer_norm(ggml_context* ctx, ggml_tensor* x, ggml_tensor* w, ggml_tensor* b, float eps) {
  return ggml_add(ctx, ggml_mul(ctx, ggml_norm(ctx, x, eps), w), b);
}

ggml_tensor* as_f32(ggml_context* ctx, ggml_tensor* t) {
  return t->type == GGML_TYPE_F32 ? t : ggml_cast(ctx, t, GGML_TYPE_F32);
}

// Each captured layer's slice of the features under its own norm, the slices side by side again.
ggml_tensor* normed_captures(ggml_context* ctx, ggml_tensor* enc, const GraniteNarWeights& w,
                             const GraniteNarHparams& hp) {
  const int64_t e = hp.prj_encoder_dim, t = enc->ne[1];
  ggml_tensor* out = nullptr;
  for (int32_t j = 0; j < hp.prj_num_encoder_layers; ++j) {
    ggml_tensor* slice = ggml_view_2d(ctx, enc, e, t, enc->nb[1], static_cast<size_t>(j * e) * enc->nb[0]);
    ggml_tensor* normed =
        layer_norm(ctx, ggml_cont(ctx, slice), w.prj_layer_norm_w[j], w.prj_layer_norm_b[j], hp.prj_layernorm_eps);
    out = out == nullptr ? normed : ggml_concat(ctx, out, normed, 0);
  }
  return out;
}

// Every group of `r` consecutive frames of each window averaged: [P, B, n_w] -> [P, B / r, n_w].
ggml_tensor* pooled_frames(ggml_context* ctx, ggml_tensor* frames, int64_t r) {
  const int64_t p = frames->ne[0], q = frames->ne[1] / r, n_w = frames->ne[2];
  ggml_tensor* grouped = ggml_reshape_4d(ctx, frames, p, r, q, n_w);
  ggml_tensor* r_first = ggml_cont(ctx, ggml_permute(ctx, grouped, 1, 0, 2, 3));  // [r, P, Q, n_w]
  return ggml_reshape_3d(ctx, ggml_mean(ctx, r_first), p, q, n_w);
}

ggml_tensor* projector_layer(ggml_context* ctx, ggml_tensor* q, ggml_tensor* kv, const GraniteNarProjectorLayer& l,
                             const GraniteNarHparams& hp) {
  const float eps = hp.prj_layernorm_eps;
  const int64_t heads = hp.prj_n_heads, head_dim = hp.prj_hidden / hp.prj_n_heads;
  ggml_tensor* u = layer_norm(ctx, q, l.norm_attn_w, l.norm_attn_b, eps);
  ggml_tensor* attn = qformer_attention(ctx, linear(ctx, u, l.q_w, l.q_b), linear(ctx, kv, l.k_w, l.k_b),
                                        linear(ctx, kv, l.v_w, l.v_b), heads, head_dim);
  q = ggml_add(ctx, q, linear(ctx, attn, l.o_w, l.o_b));
  u = layer_norm(ctx, q, l.norm_ffn_w, l.norm_ffn_b, eps);
  return ggml_add(ctx, q, linear(ctx, ggml_silu(ctx, linear(ctx, u, l.fc1_w, l.fc1_b)), l.fc2_w, l.fc2_b));
}

}  // namespace

GraniteNarProjectorGraph build_projector_graph(ggml_context* ctx, const GraniteNarWeights& w,
                                               const GraniteNarHparams& hp, int64_t T) {
  GraniteNarProjectorGraph g;
  const int64_t p = hp.prj_hidden, b = hp.block_size, r = hp.downsample_rate, q_per_window = queries_per_window(hp);
  if (hp.prj_n_heads < 1 || p % hp.prj_n_heads != 0) {
    log_printf(ZELCOR_LOG_ERROR, "granite_nar projector: prj_hidden (%d) %% n_heads (%d) != 0", hp.prj_hidden,
               hp.prj_n_heads);
    return g;
  }
  if (ctx == nullptr || T < 1) return g;
  const int64_t n_w = (T + b - 1) / b;
  g.n_windows = static_cast<int32_t>(n_w);
  g.padding = static_cast<int32_t>(n_w * b - T);
  g.n_tokens = static_cast<int32_t>(n_w * q_per_window);

  g.enc_in = graph_input(ctx, GGML_TYPE_F32, static_cast<int64_t>(hp.prj_encoder_dim) * hp.prj_num_encoder_layers,
                         T, 1, 1, "proj.enc_in");
  ggml_tensor* h = ggml_gelu(ctx, linear(ctx, normed_captures(ctx, g.enc_in, w, hp), w.layer_projector_w,
                                         w.layer_projector_b));  // [P, T]
  if (g.padding > 0) {
    g.pad_zero = graph_input(ctx, GGML_TYPE_F32, p, g.padding, 1, 1, "proj.t_pad_zero");
    h = ggml_concat(ctx, h, g.pad_zero, 1);
  }
  ggml_tensor* frames = ggml_reshape_3d(ctx, h, p, b, n_w);
  ggml_tensor* kv = ggml_add(ctx, frames, as_f32(ctx, w.window_positions));
  ggml_tensor* q = ggml_add(ctx, pooled_frames(ctx, frames, r), as_f32(ctx, w.query));
  for (const GraniteNarProjectorLayer& layer : w.projector) q = projector_layer(ctx, q, kv, layer, hp);
  g.qformer_out = debug_tap(q, "proj.qformer.out");

  ggml_tensor* normed = layer_norm(ctx, q, w.out_norm_w, w.out_norm_b, hp.prj_layernorm_eps);
  g.out = set_tensor_name(linear(ctx, ggml_reshape_2d(ctx, normed, p, n_w * q_per_window), w.out_linear_w,
                                 w.out_linear_b),
                          "proj.out");
  ggml_set_output(g.out);
  g.graph = ggml_new_graph_custom(ctx, stack_graph_nodes(kGraphNodes, hp.prj_n_layers), false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "granite_nar projector: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(g.graph, g.out);
  ggml_build_forward_expand(g.graph, g.qformer_out);
  return g;
}

}  // namespace zelcor::granite_nar
