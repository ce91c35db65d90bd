#include "models/funasr_nano/funasr_nano_encoder.h"
#include "core/limits/graph_budget.h"

#include <cmath>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"
#include "core/sanm/sanm_block.h"

namespace zelcor::funasr_nano {
namespace {

constexpr size_t kEncoderNodes = 8192;
constexpr size_t kAdaptorNodes = 2048;

ggml_tensor* layer_norm(ggml_context* ctx, ggml_tensor* x, float eps, ggml_tensor* weight, ggml_tensor* bias) {
  return ggml_add(ctx, ggml_mul(ctx, ggml_norm(ctx, x, eps), weight), bias);
}

// Pre-norm self-attention and ReLU feed-forward, each added to its input.
ggml_tensor* adaptor_block(ggml_context* ctx, ggml_tensor* h, const FunAsrNanoAdaptorBlock& b,
                           const FunAsrNanoHparams& hp) {
  const int64_t t = h->ne[1], heads = hp.adaptor_n_heads, hd = hp.adaptor_d_head;
  const float eps = hp.adaptor_layer_norm_eps;
  ggml_tensor* n = layer_norm(ctx, h, eps, b.norm_attn_w, b.norm_attn_b);
  auto split_heads = [&](ggml_tensor* a) {  // [d_head, T, heads]
    return ggml_permute(ctx, ggml_reshape_3d(ctx, a, hd, heads, t), 0, 2, 1, 3);
  };
  ggml_tensor* q = split_heads(linear(ctx, n, b.q_w, b.q_b));
  ggml_tensor* k = split_heads(linear(ctx, n, b.k_w, b.k_b));
  ggml_tensor* v = split_heads(linear(ctx, n, b.v_w, b.v_b));
  const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
  ggml_tensor* joined = ggml_flash_attn_ext(ctx, q, k, v, nullptr, scale, 0.0f, 0.0f);  // [d_head, heads, T]
  h = ggml_add(ctx, h, linear(ctx, ggml_reshape_2d(ctx, joined, hd * heads, t), b.out_w, b.out_b));
  ggml_tensor* m = layer_norm(ctx, h, eps, b.norm_ffn_w, b.norm_ffn_b);
  return ggml_add(ctx, h, linear(ctx, ggml_relu(ctx, linear(ctx, m, b.fc1_w, b.fc1_b)), b.fc2_w, b.fc2_b));
}

}  // namespace

FunAsrNanoEncoderGraph build_encoder_graph(ggml_context* ctx, const FunAsrNanoWeights& w,
                                           const FunAsrNanoHparams& hp, int32_t n_frames) {
  FunAsrNanoEncoderGraph g;
  if (ctx == nullptr || n_frames <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "funasr_nano encoder: invalid arg (ctx=%p, n_lfr_frames=%d)",
               static_cast<void*>(ctx), n_frames);
    return g;
  }
  const int64_t d_input = hp.encoder.d_input;
  g.features = graph_input(ctx, GGML_TYPE_F32, d_input, n_frames, 1, 1, "frontend.in");
  set_tensor_name(g.features, "frontend.fbank.lfr.cmvn.out");
  g.positions = graph_input(ctx, GGML_TYPE_F32, d_input, n_frames, 1, 1, "pe.in");
  const float x_scale = std::sqrt(static_cast<float>(hp.encoder.d_model));
  g.embedded = debug_tap(ggml_add(ctx, ggml_scale(ctx, g.features, x_scale), g.positions), "enc.embed.out");

  sanm::SanmOptions options;
  options.n_heads = hp.encoder.n_heads;
  options.d_att = hp.encoder.d_model;
  options.fsmn_kernel = hp.encoder.kernel_size;
  options.use_flash = 1;
  g.out = sanm::build_sanm_stack(ctx, g.embedded, w.encoder, options, g.stack);
  ggml_set_output(g.out);
  g.graph = ggml_new_graph_custom(
      ctx, stack_graph_nodes(kEncoderNodes, hp.encoder.n_blocks + hp.encoder.tp_blocks), false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "funasr_nano encoder: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(g.graph, g.out);
  return g;
}

FunAsrNanoAdaptorGraph build_adaptor_graph(ggml_context* ctx, const FunAsrNanoWeights& w,
                                           const FunAsrNanoHparams& hp, int32_t n_frames) {
  FunAsrNanoAdaptorGraph g;
  if (ctx == nullptr || n_frames <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "funasr_nano adaptor: invalid arg (T_in=%d)", n_frames);
    return g;
  }
  g.input = graph_input(ctx, GGML_TYPE_F32, hp.adaptor_encoder_dim, n_frames, 1, 1, "adaptor.enc_in");
  g.linear1 = debug_tap(linear(ctx, g.input, w.linear1_w, w.linear1_b), "adaptor.linear1.out");
  g.linear2 = debug_tap(linear(ctx, ggml_relu(ctx, g.linear1), w.linear2_w, w.linear2_b), "adaptor.linear2.out");
  ggml_tensor* h = g.linear2;
  for (size_t i = 0; i < w.adaptor.size(); ++i) {
    h = adaptor_block(ctx, h, w.adaptor[i], hp);
    if (i == 0) g.block0 = debug_tap(h, "adaptor.blocks.0.out");
  }
  g.out = set_tensor_name(h, "adaptor.out");
  ggml_set_output(g.out);
  g.graph = ggml_new_graph_custom(ctx, stack_graph_nodes(kAdaptorNodes, hp.adaptor_n_blocks), false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "funasr_nano adaptor: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(g.graph, g.out);
  return g;
}

}  // namespace zelcor::funasr_nano
