#include "models/granite_speech_nar/granite_nar_decoder.h"
#include "core/limits/graph_budget.h"

#include <ggml.h>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"
#include "core/lm/decoder_block.h"
#include "zelcor.h"

namespace zelcor::granite_nar {
namespace {

constexpr int kGraphNodes = 16384;

CausalLmHparams layer_hparams(const GraniteNarHparams& hp) {
  CausalLmHparams lm;
  lm.n_head = hp.dec_n_heads;
  lm.n_head_kv = hp.dec_n_kv_heads;
  lm.head_dim = hp.dec_head_dim;
  lm.rope_n_ctx_orig = hp.max_position_embeddings;
  lm.rms_eps = hp.rms_norm_eps;
  lm.rope_freq_base = hp.rope_theta;
  lm.attn_scale = hp.attention_multiplier;
  lm.residual_scale = hp.residual_multiplier;
  return lm;
}

}  // namespace

GraniteNarDecoderGraph build_decoder_graph(ggml_context* ctx, const GraniteNarWeights& w,
                                           const GraniteNarHparams& hp, int32_t n_audio, int32_t n_text) {
  GraniteNarDecoderGraph g;
  if (ctx == nullptr || n_audio < 1 || n_text < 1) {
    log_printf(ZELCOR_LOG_ERROR, "granite_nar decoder: invalid (n_audio=%d, n_text=%d)", n_audio, n_text);
    return g;
  }
  g.n_audio = n_audio;
  g.n_text = n_text;
  g.n_total = n_audio + n_text;
  g.audio_in = graph_input(ctx, GGML_TYPE_F32, hp.dec_hidden, n_audio, 1, 1, "dec.audio_in");
  g.text_ids = graph_input(ctx, GGML_TYPE_I32, n_text, 1, 1, 1, "dec.text_ids");
  g.positions = graph_input(ctx, GGML_TYPE_I32, g.n_total, 1, 1, 1, "dec.positions");
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, stack_graph_nodes(kGraphNodes, hp.dec_n_layers), false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "granite_nar decoder: ggml_new_graph_custom failed");
    return g;
  }

  ggml_tensor* text = ggml_get_rows(ctx, w.decoder.token_embd, g.text_ids);  // F32 [hidden, n_text]
  g.flat_embeds = debug_tap(ggml_concat(ctx, g.audio_in, text, 1), "dec.flat_embeds");
  ggml_tensor* x = ggml_scale(ctx, g.flat_embeds, hp.embedding_multiplier);
  const CausalLmHparams lm = layer_hparams(hp);
  for (const DecoderLayerWeights& layer : w.decoder.layers)
    x = causal_lm::block_uncached(ctx, x, layer.block(), lm, nullptr, g.positions);

  x = ggml_mul(ctx, ggml_rms_norm(ctx, x, hp.rms_norm_eps), w.decoder.output_norm);
  x = ggml_view_2d(ctx, x, x->ne[0], n_text, x->nb[1], static_cast<size_t>(n_audio) * x->nb[1]);
  ggml_tensor* logits = mul_mat_acc32(ctx, w.decoder.head(), x);
  if (hp.logits_scaling > 0.0f && hp.logits_scaling != 1.0f) logits = ggml_scale(ctx, logits, 1.0f / hp.logits_scaling);
  g.logits = set_tensor_name(logits, "dec.text_logits");
  ggml_set_output(g.logits);
  ggml_build_forward_expand(graph, g.logits);
  ggml_build_forward_expand(graph, g.flat_embeds);
  g.graph = graph;
  return g;
}

}  // namespace zelcor::granite_nar
