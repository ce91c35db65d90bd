#include "models/granite_speech/granite_speech_projector.h"
#include "core/limits/graph_budget.h"

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"
#include "core/blocks/qformer_attention.h"
#include "zelcor.h"

namespace zelcor::granite {
namespace {

constexpr int kGraphNodes = 4096;

ggml_tensor* layer_norm(ggml_context* ctx, ggml_tensor* x, ggml_tensor* w, ggml_tensor* b, float eps) {
  return ggml_add(ctx, ggml_mul(ctx, ggml_norm(ctx, x, eps), w), b);
}

// One post-norm layer over the queries x [P, q, n_windows] and the windows' frames [S, W, n_windows].
ggml_tensor* qformer_layer(ggml_context* ctx, ggml_tensor* x, ggml_tensor* frames,
                           const GraniteProjectorLayer& l, int64_t heads, int64_t head_dim, float eps) {
  ggml_tensor* a =
      qformer_attention(ctx, linear(ctx, x, l.self_q_w, l.self_q_b), linear(ctx, x, l.self_k_w, l.self_k_b),
                        linear(ctx, x, l.self_v_w, l.self_v_b), heads, head_dim);
  x = layer_norm(ctx, ggml_add(ctx, x, linear(ctx, a, l.self_out_w, l.self_out_b)), l.norm_self_w,
                 l.norm_self_b, eps);
  a = qformer_attention(ctx, linear(ctx, x, l.cross_q_w, l.cross_q_b),
                        linear(ctx, frames, l.cross_k_w, l.cross_k_b),
                        linear(ctx, frames, l.cross_v_w, l.cross_v_b), heads, head_dim);
  x = layer_norm(ctx, ggml_add(ctx, x, linear(ctx, a, l.cross_out_w, l.cross_out_b)), l.norm_cross_w,
                 l.norm_cross_b, eps);
  ggml_tensor* f =
      linear(ctx, ggml_gelu_erf(ctx, linear(ctx, x, l.ffn_up_w, l.ffn_up_b)), l.ffn_down_w, l.ffn_down_b);
  return layer_norm(ctx, ggml_add(ctx, x, f), l.norm_ffn_w, l.norm_ffn_b, eps);
}

}  // namespace

GraniteProjectorGraph build_projector_graph(ggml_context* ctx, const GraniteWeights& w,
                                            const GraniteHparams& hp, int64_t t_enc) {
  GraniteProjectorGraph g;
  const int64_t p = hp.proj_hidden, heads = hp.proj_n_heads;
  if (heads < 1 || p % heads != 0) {
    log_printf(ZELCOR_LOG_ERROR, "granite projector: prj_hidden (%d) not divisible by n_heads (%d)",
               hp.proj_hidden, hp.proj_n_heads);
    return g;
  }
  const int64_t window = hp.window_size, q = tokens_per_window(hp), s = hp.proj_encoder_hidden;
  if (ctx == nullptr || t_enc < 1 || window < 1) {
    log_printf(ZELCOR_LOG_ERROR, "granite projector: invalid arg (T_enc=%lld)",
               static_cast<long long>(t_enc));
    return g;
  }
  const int64_t n_windows = (t_enc + window - 1) / window;
  g.n_windows = static_cast<int32_t>(n_windows);
  g.n_audio = static_cast<int32_t>(n_windows * q);
  g.padding = static_cast<int32_t>(n_windows * window - t_enc);

  g.enc_in = graph_input(ctx, GGML_TYPE_F32, s, t_enc, 1, 1, "proj.enc_in");
  ggml_tensor* enc = g.enc_in;
  if (g.padding > 0) {
    g.enc_pad = graph_input(ctx, GGML_TYPE_F32, s, g.padding, 1, 1, "proj.enc_pad");
    enc = ggml_concat(ctx, enc, g.enc_pad, 1);
  }
  ggml_tensor* frames = ggml_reshape_3d(ctx, enc, s, window, n_windows);

  ggml_tensor* query = w.query->type == GGML_TYPE_F32 ? w.query : ggml_cast(ctx, w.query, GGML_TYPE_F32);
  query = layer_norm(ctx, ggml_reshape_2d(ctx, query, p, kStoredQueries), w.final_norm_w, w.final_norm_b,
                     hp.proj_layer_norm_eps);
  ggml_tensor* x = ggml_repeat_4d(ctx, query, p, q, n_windows, 1);
  for (const GraniteProjectorLayer& l : w.proj_layers)
    x = qformer_layer(ctx, x, frames, l, heads, p / heads, hp.proj_layer_norm_eps);
  g.qformer_out = debug_tap(x, "proj.qformer.out");
  g.out = set_tensor_name(
      linear(ctx, ggml_reshape_2d(ctx, x, p, g.n_audio), w.proj_linear_w, w.proj_linear_b), "proj.out");
  ggml_set_output(g.out);
  g.graph = ggml_new_graph_custom(ctx, stack_graph_nodes(kGraphNodes, hp.proj_n_layers), false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "granite projector: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(g.graph, g.out);
  ggml_build_forward_expand(g.graph, g.qformer_out);
  return g;
}

int fill_projector_inputs(const GraniteProjectorGraph& g, const std::vector<float>& encoder_out) {
  const auto taken = static_cast<size_t>(ggml_nelements(g.enc_in));
  if (encoder_out.size() != taken) {
    log_printf(ZELCOR_LOG_ERROR, "granite projector: the encoder gave %zu values for an input of %zu",
               encoder_out.size(), taken);
    return ZELCOR_ERR_BACKEND;
  }
  ggml_backend_tensor_set(g.enc_in, encoder_out.data(), 0, ggml_nbytes(g.enc_in));
  if (g.enc_pad != nullptr) {
    const std::vector<float> zeros(static_cast<size_t>(ggml_nelements(g.enc_pad)), 0.0f);
    ggml_backend_tensor_set(g.enc_pad, zeros.data(), 0, ggml_nbytes(g.enc_pad));
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::granite
