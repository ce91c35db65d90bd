#include "models/sensevoice/sensevoice_encoder.h"

#include <cmath>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"
#include "core/limits/graph_budget.h"
#include "zelcor.h"

namespace zelcor::sensevoice {

size_t sensevoice_encoder_nodes(const SenseVoiceHParams& hp) {
  return stack_graph_nodes(8192, int64_t{hp.encoder.n_blocks} + hp.encoder.tp_blocks);
}

size_t sensevoice_encoder_context_bytes(const SenseVoiceHParams& hp) {
  return stack_context_bytes(size_t{8} << 20, int64_t{hp.encoder.n_blocks} + hp.encoder.tp_blocks);
}

SenseVoiceGraph build_sensevoice_encoder(ggml_context* ctx, const SenseVoiceWeights& w,
                                         const SenseVoiceHParams& hp, int32_t T, int32_t B, bool masks) {
  SenseVoiceGraph g;
  if (ctx == nullptr || T < 1 || B < 1) {
    log_printf(ZELCOR_LOG_ERROR, "sensevoice encoder: invalid arg (ctx=%p, n_lfr_frames=%d, n_batch=%d)",
               static_cast<void*>(ctx), T, B);
    return g;
  }
  const int64_t d_input = hp.encoder.d_input;
  const int64_t rows = static_cast<int64_t>(T) + kQueryPrefixRows;

  g.features = graph_input(ctx, GGML_TYPE_F32, d_input, T, B, 1, "frontend.in");
  if (masks && B > 1) {
    g.attn_mask = graph_input(ctx, GGML_TYPE_F32, rows, 1, 1, B, "batch.attn_pad_mask");
    g.conv_mask = graph_input(ctx, GGML_TYPE_F32, 1, rows, B, 1, "batch.conv_pad_mask");
  }
  g.lid_idx = graph_input(ctx, GGML_TYPE_I32, 1, 1, 1, 1, "prefix.lid_idx");
  g.event_emo_idx = graph_input(ctx, GGML_TYPE_I32, 2, 1, 1, 1, "prefix.event_emo_idx");
  g.textnorm_idx = graph_input(ctx, GGML_TYPE_I32, 1, 1, 1, 1, "prefix.textnorm_idx");
  g.positions = graph_input(ctx, GGML_TYPE_F32, d_input, rows, 1, 1, "pe.in");

  g.lid_emb = debug_tap(ggml_get_rows(ctx, w.query_embed, g.lid_idx), "enc.prefix.lid_emb");
  g.event_emo_emb = debug_tap(ggml_get_rows(ctx, w.query_embed, g.event_emo_idx), "enc.prefix.event_emo_emb");
  g.textnorm_emb = debug_tap(ggml_get_rows(ctx, w.query_embed, g.textnorm_idx), "enc.prefix.textnorm_emb");
  ggml_tensor* prefix = ggml_concat(ctx, ggml_concat(ctx, g.lid_emb, g.event_emo_emb, 1), g.textnorm_emb, 1);
  if (B > 1) prefix = ggml_repeat_4d(ctx, prefix, d_input, kQueryPrefixRows, B, 1);
  g.with_prefix = debug_tap(ggml_concat(ctx, prefix, g.features, 1), "enc.input.with_prefix");

  const float x_scale = std::sqrt(static_cast<float>(hp.encoder.d_model));
  g.embedded = debug_tap(ggml_add(ctx, ggml_scale(ctx, g.with_prefix, x_scale), g.positions), "enc.embed.out");

  sanm::SanmOptions options;
  options.n_heads = hp.encoder.n_heads;
  options.d_att = hp.encoder.d_model;
  options.fsmn_kernel = hp.encoder.kernel_size;
  options.att_mask = g.attn_mask;
  options.fsmn_mask = g.conv_mask;
  options.use_flash = 1;
  ggml_tensor* x = sanm::build_sanm_stack(ctx, g.embedded, w.encoder, options, g.stack);

  g.logits = debug_tap(linear(ctx, x, w.ctc_w, w.ctc_b), "ctc.logits.raw");
  g.out = ggml_log(ctx, ggml_soft_max(ctx, g.logits));
  set_tensor_name(g.out, "ctc.log_probs");
  ggml_set_output(g.out);

  g.graph = ggml_new_graph_custom(ctx, sensevoice_encoder_nodes(hp), false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "sensevoice encoder: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(g.graph, g.out);
  return g;
}

}  // namespace zelcor::sensevoice
