#include "models/voxtral_realtime/voxtral_realtime_decoder.h"

#include <string>

#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/blocks/graph_helpers.h"
#include "core/lm/decoder_block.h"
#include "core/lm/decoder_graph_budget.h"

namespace zelcor::voxtral_realtime {
namespace {

bool cache_ready(const KvCache& cache) { return cache.k != nullptr && cache.v != nullptr; }

// Layer il as the blocks read it: the feed-forward norm is the ada scale's row il when there is one.
CausalLmLayer layer_of(ggml_context* ctx, const VoxtralRealtimeWeights& w, ggml_tensor* ada, int il) {
  const DecoderLayerWeights& l = w.decoder.layers[static_cast<size_t>(il)];
  CausalLmLayer layer = l.block();
  if (ada != nullptr)
    layer.ffn_norm = ggml_view_1d(ctx, ada, ada->ne[0], static_cast<size_t>(il) * ada->nb[1]);
  return layer;
}

// Token embeddings of `ids` plus the audio rows: [hidden, rows].
ggml_tensor* embed(ggml_context* ctx, const VoxtralRealtimeWeights& w, ggml_tensor* ids, ggml_tensor* audio,
                   ggml_tensor** token_emb = nullptr) {
  ggml_tensor* emb = ggml_get_rows(ctx, w.decoder.token_embd, ggml_reshape_1d(ctx, ids, ggml_nelements(ids)));
  if (token_emb != nullptr) *token_emb = emb;
  return ggml_add(ctx, emb, ggml_reshape_2d(ctx, audio, audio->ne[0], ggml_nelements(audio) / audio->ne[0]));
}

ggml_tensor* output_norm(ggml_context* ctx, const VoxtralRealtimeWeights& w, const VoxtralRealtimeHparams& hp,
                         ggml_tensor* x) {
  return ggml_mul(ctx, ggml_rms_norm(ctx, x, hp.dec_rms_norm_eps), w.decoder.output_norm);
}

// Logits [vocab, rows] of x [hidden, rows] and their argmax [rows], both outputs.
void head(ggml_context* ctx, const VoxtralRealtimeWeights& w, const VoxtralRealtimeHparams& hp,
          ggml_tensor* x, const char* logits_name, const char* argmax_name, ggml_tensor*& logits,
          ggml_tensor*& argmax) {
  logits = set_tensor_name(ggml_mul_mat(ctx, w.decoder.head(), output_norm(ctx, w, hp, x)), logits_name);
  argmax = set_tensor_name(ggml_argmax(ctx, logits), argmax_name);
  ggml_set_output(logits);
  ggml_set_output(argmax);
}

}  // namespace

PrefillGraph build_prefill_graph(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                                 const VoxtralRealtimeHparams& hp, const KvCache& cache, ggml_tensor* ada,
                                 int32_t t_prompt, bool flash, bool dump) {
  PrefillGraph g;
  if (ctx == nullptr || t_prompt <= 0 || !cache_ready(cache) || cache.n_ctx < t_prompt) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime prefill: invalid arg (T=%d)", t_prompt);
    return g;
  }
  const int64_t h = hp.hidden_size;
  g.input_ids = graph_input(ctx, GGML_TYPE_I32, t_prompt, 1, 1, 1, "dec.input_ids");
  g.audio = graph_input(ctx, GGML_TYPE_F32, h, t_prompt, 1, 1, "dec.audio_in");
  g.positions = graph_input(ctx, GGML_TYPE_I32, t_prompt, 1, 1, 1, "dec.positions");
  g.mask = graph_input(ctx, GGML_TYPE_F16, t_prompt, t_prompt, 1, 1, "dec.attn_mask");
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, decoder_graph_nodes(w.decoder), false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime prefill: graph alloc failed");
    return PrefillGraph{};
  }
  ggml_tensor* emb = nullptr;
  ggml_tensor* x = debug_tap(embed(ctx, w, g.input_ids, g.audio, &emb), "dec.audio_injected");
  g.token_emb = debug_tap(emb, "dec.token_emb");
  g.audio_injected = x;
  const int last = hp.dec_n_layers - 1;
  const int named[3] = {0, hp.dec_n_layers / 2, last};
  for (int il = 0; il <= last; ++il) {
    const bool reduce = !dump && il == last;
    x = causal_lm::block_prefill(ctx, graph, x, layer_of(ctx, w, ada, il), decoder_hparams(hp), cache, il,
                                 g.mask, g.positions, causal_lm::prefill_flags(flash, reduce, 0), 1);
    for (int n : named) {
      if (n != il || (g.n_blocks > 0 && g.block_layers[g.n_blocks - 1] == il)) continue;
      g.block_layers[g.n_blocks] = il;
      g.block_outs[g.n_blocks++] = debug_tap(x, ("dec.block." + std::to_string(il) + ".out").c_str());
    }
  }
  x = debug_tap(output_norm(ctx, w, hp, x), "dec.out_before_head");
  g.before_head = x;
  if (!dump) x = ggml_view_2d(ctx, x, h, 1, x->nb[1], static_cast<size_t>(x->ne[1] - 1) * x->nb[1]);
  ggml_tensor* logits = ggml_mul_mat(ctx, w.decoder.head(), x);
  g.logits = dump ? set_tensor_name(logits, "dec.logits_all")
                  : set_tensor_name(ggml_reshape_1d(ctx, logits, logits->ne[0]), "dec.logits_raw");
  ggml_set_output(g.logits);
  ggml_build_forward_expand(graph, g.logits);
  ggml_build_forward_expand(graph, g.token_emb);
  ggml_build_forward_expand(graph, g.audio_injected);
  for (int i = 0; i < g.n_blocks; ++i) ggml_build_forward_expand(graph, g.block_outs[i]);
  ggml_build_forward_expand(graph, g.before_head);
  g.graph = graph;
  return g;
}

StepGraph build_step_graph(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                           const VoxtralRealtimeHparams& hp, const KvCache& cache, ggml_tensor* ada,
                           int32_t max_n_kv, bool flash) {
  StepGraph g;
  if (ctx == nullptr || max_n_kv <= 0 || !cache_ready(cache) || cache.n_ctx < max_n_kv) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime step: invalid arg (max_n_kv=%d)", max_n_kv);
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, decoder_graph_nodes(w.decoder), false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime step: graph alloc failed");
    return g;
  }
  g.input_id = graph_input(ctx, GGML_TYPE_I32, 1, 1, 1, 1, "step.input_id");
  g.audio = graph_input(ctx, GGML_TYPE_F32, hp.hidden_size, 1, 1, 1, "step.audio_in");
  g.position = graph_input(ctx, GGML_TYPE_I32, 1, 1, 1, 1, "step.position");
  g.kv_idx = graph_input(ctx, GGML_TYPE_I64, 1, 1, 1, 1, "step.kv_idx");
  g.mask = graph_input(ctx, GGML_TYPE_F16, max_n_kv, 1, 1, 1, "step.mask");
  ggml_tensor* x = embed(ctx, w, g.input_id, g.audio);
  for (int il = 0; il < hp.dec_n_layers; ++il)
    x = causal_lm::block_step(ctx, graph, x, layer_of(ctx, w, ada, il), decoder_hparams(hp), cache, il,
                              g.mask, g.position, g.kv_idx, flash);
  head(ctx, w, hp, x, "step.logits", "step.argmax", g.logits, g.argmax);
  g.logits = ggml_reshape_1d(ctx, g.logits, g.logits->ne[0]);
  ggml_build_forward_expand(graph, g.argmax);
  ggml_build_forward_expand(graph, g.logits);
  g.max_n_kv = max_n_kv;
  g.graph = graph;
  return g;
}

VerifyGraph build_verify_graph(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                               const VoxtralRealtimeHparams& hp, const KvCache& cache, ggml_tensor* ada,
                               int32_t rows, int32_t max_n_kv, bool flash) {
  VerifyGraph g;
  if (ctx == nullptr || rows <= 0 || max_n_kv <= 0 || !cache_ready(cache) || cache.n_ctx < max_n_kv) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime verify: invalid arg (T_verify=%d max_n_kv=%d)", rows,
               max_n_kv);
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, decoder_graph_nodes(w.decoder), false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime verify: graph alloc failed");
    return g;
  }
  g.input_ids = graph_input(ctx, GGML_TYPE_I32, rows, 1, 1, 1, "verify.input_ids");
  g.audio = graph_input(ctx, GGML_TYPE_F32, hp.hidden_size, rows, 1, 1, "verify.audio");
  g.positions = graph_input(ctx, GGML_TYPE_I32, rows, 1, 1, 1, "verify.positions");
  g.kv_idx = graph_input(ctx, GGML_TYPE_I64, rows, 1, 1, 1, "verify.kv_idx");
  g.mask = graph_input(ctx, GGML_TYPE_F16, max_n_kv, rows, 1, 1, "verify.mask");
  ggml_tensor* x = embed(ctx, w, g.input_ids, g.audio);
  for (int il = 0; il < hp.dec_n_layers; ++il)
    x = causal_lm::block_verify(ctx, graph, x, layer_of(ctx, w, ada, il), decoder_hparams(hp), cache, il,
                                g.mask, g.positions, g.kv_idx, flash);
  head(ctx, w, hp, x, "verify.logits", "verify.argmax", g.logits, g.argmax);
  ggml_build_forward_expand(graph, g.argmax);
  ggml_build_forward_expand(graph, g.logits);
  g.rows = rows;
  g.max_n_kv = max_n_kv;
  g.graph = graph;
  return g;
}

BatchedPrefillGraph build_prefill_graph_batched(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                                                const VoxtralRealtimeHparams& hp, const KvCache& cache,
                                                ggml_tensor* ada, int32_t t_prompt, int32_t n_batch,
                                                bool flash) {
  BatchedPrefillGraph g;
  if (ctx == nullptr || !flash || t_prompt <= 0 || n_batch <= 0 || !cache_ready(cache) ||
      cache.n_seq != n_batch || cache.n_ctx < t_prompt) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime prefill(batched): invalid arg (T_prompt=%d, n_batch=%d)",
               t_prompt, n_batch);
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, decoder_graph_nodes(w.decoder), false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime prefill(batched): graph alloc failed");
    return g;
  }
  const int64_t h = hp.hidden_size, rows = static_cast<int64_t>(t_prompt) * n_batch;
  g.input_ids = graph_input(ctx, GGML_TYPE_I32, t_prompt, n_batch, 1, 1, "dec.batched.input_ids");
  g.audio = graph_input(ctx, GGML_TYPE_F32, h, rows, 1, 1, "dec.batched.audio_dense");
  g.positions = graph_input(ctx, GGML_TYPE_I32, rows, 1, 1, 1, "dec.batched.positions");
  g.mask = graph_input(ctx, GGML_TYPE_F16, t_prompt, t_prompt, 1, 1, "dec.batched.mask");
  g.kv_idx = graph_input(ctx, GGML_TYPE_I64, t_prompt, n_batch, 1, 1, "dec.batched.kv_idx");
  g.last_idx = graph_input(ctx, GGML_TYPE_I32, 1, n_batch, 1, 1, "dec.batched.last_idx");
  ggml_tensor* x = embed(ctx, w, g.input_ids, g.audio);
  for (int il = 0; il < hp.dec_n_layers; ++il) {
    x = causal_lm::block_prefill_batched(ctx, graph, x, layer_of(ctx, w, ada, il), decoder_hparams(hp), cache,
                                         il, g.mask, g.positions, g.kv_idx, true);
    if (x == nullptr) return BatchedPrefillGraph{};
  }
  ggml_tensor* last =
      ggml_get_rows(ctx, ggml_reshape_3d(ctx, x, h, t_prompt, n_batch), g.last_idx);  // [h, 1, B]
  head(ctx, w, hp, ggml_reshape_2d(ctx, last, h, n_batch), "dec.batched.logits", "dec.batched.argmax",
       g.logits, g.argmax);
  ggml_build_forward_expand(graph, g.argmax);
  ggml_build_forward_expand(graph, g.logits);
  g.graph = graph;
  return g;
}

BatchedStepGraph build_step_graph_batched(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                                          const VoxtralRealtimeHparams& hp, const KvCache& cache,
                                          ggml_tensor* ada, int32_t max_n_kv, int32_t n_batch, bool flash) {
  BatchedStepGraph g;
  if (ctx == nullptr || !flash || max_n_kv <= 0 || n_batch <= 0 || !cache_ready(cache) ||
      cache.n_seq != n_batch || cache.n_ctx < max_n_kv) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime step(batched): invalid arg (max_n_kv=%d, n_batch=%d)",
               max_n_kv, n_batch);
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, decoder_graph_nodes(w.decoder), false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime step(batched): graph alloc failed");
    return g;
  }
  g.input_ids = graph_input(ctx, GGML_TYPE_I32, n_batch, 1, 1, 1, "step.batched.input_ids");
  g.audio = graph_input(ctx, GGML_TYPE_F32, hp.hidden_size, n_batch, 1, 1, "step.batched.audio_in");
  g.positions = graph_input(ctx, GGML_TYPE_I32, n_batch, 1, 1, 1, "step.batched.position");
  g.kv_idx = graph_input(ctx, GGML_TYPE_I64, 1, n_batch, 1, 1, "step.batched.kv_idx");
  g.mask = graph_input(ctx, GGML_TYPE_F16, max_n_kv, 1, 1, n_batch, "step.batched.mask");
  ggml_tensor* x = embed(ctx, w, g.input_ids, g.audio);
  for (int il = 0; il < hp.dec_n_layers; ++il) {
    x = causal_lm::block_step_batched(ctx, graph, x, layer_of(ctx, w, ada, il), decoder_hparams(hp), cache,
                                      il, g.mask, g.positions, g.kv_idx, true);
    if (x == nullptr) return BatchedStepGraph{};
  }
  head(ctx, w, hp, x, "step.batched.logits", "step.batched.argmax", g.logits, g.argmax);
  ggml_build_forward_expand(graph, g.argmax);
  ggml_build_forward_expand(graph, g.logits);
  g.max_n_kv = max_n_kv;
  g.graph = graph;
  return g;
}

}  // namespace zelcor::voxtral_realtime
