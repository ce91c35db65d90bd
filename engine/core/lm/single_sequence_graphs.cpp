#include "core/lm/single_sequence_graphs.h"

#include <string>

#include <ggml.h>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"
#include "core/lm/decoder_graph_budget.h"

namespace zelcor {
namespace {

ggml_tensor* head(ggml_context* ctx, const DecoderWeights& w, const CausalLmHparams& hp, ggml_tensor* x) {
  return ggml_mul(ctx, ggml_rms_norm(ctx, x, hp.rms_eps), w.output_norm);
}

// x times `scale`, left alone for a scale of 1.
ggml_tensor* scaled(ggml_context* ctx, ggml_tensor* x, float scale) {
  return scale != 1.0f ? ggml_scale(ctx, x, scale) : x;
}

// The logits of the normed rows x: the head's product, scaled by the logits scale.
ggml_tensor* logits_of(ggml_context* ctx, const DecoderWeights& w, const CausalLmHparams& hp,
                       ggml_tensor* x) {
  return scaled(ctx, ggml_mul_mat(ctx, w.head(), x), hp.logits_scale);
}

// Rows [first, first + count) of x [width, T], contiguous.
ggml_tensor* rows(ggml_context* ctx, ggml_tensor* x, int32_t first, int32_t count) {
  return ggml_cont(ctx,
                   ggml_view_2d(ctx, x, x->ne[0], count, x->nb[1], static_cast<size_t>(first) * x->nb[1]));
}

// The embeddings with the audio rows in place of the placeholders' rows.
ggml_tensor* splice_audio(ggml_context* ctx, ggml_tensor* emb, ggml_tensor* audio, const PrefillShape& s) {
  ggml_tensor* x = audio;
  if (s.prefix > 0) x = ggml_concat(ctx, rows(ctx, emb, 0, s.prefix), x, 1);
  if (s.suffix > 0) x = ggml_concat(ctx, x, rows(ctx, emb, s.prefix + s.t_enc, s.suffix), 1);
  return x;
}

bool cache_ready(const KvCache& cache) { return cache.k != nullptr && cache.v != nullptr; }

}  // namespace

PrefillGraph build_prefill_graph(ggml_context* ctx, const DecoderWeights& w, const CausalLmHparams& hp,
                                 const KvCache& cache, const PrefillShape& s, bool flash, bool last_row_only,
                                 const char* caller) {
  PrefillGraph g;
  if (ctx == nullptr || s.t_prompt <= 0 || s.t_enc <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "%s: invalid arg (T_prompt=%d, T_enc=%d)", caller, s.t_prompt, s.t_enc);
    return g;
  }
  if (!s.scattered && (s.prefix < 0 || s.suffix < 0 || s.prefix + s.t_enc + s.suffix != s.t_prompt)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: prefix_len(%d) + T_enc(%d) + suffix_len(%d) != T_prompt(%d)", caller,
               s.prefix, s.t_enc, s.suffix, s.t_prompt);
    return g;
  }
  if (!cache_ready(cache)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: kv_cache not initialized", caller);
    return g;
  }
  if (s.t_prompt > cache.n_ctx) {
    log_printf(ZELCOR_LOG_ERROR, "%s: T_prompt=%d exceeds kv_cache.n_ctx=%d", caller, s.t_prompt,
               cache.n_ctx);
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, decoder_graph_nodes(w), false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: ggml_new_graph_custom failed", caller);
    return g;
  }
  const int64_t hidden = w.token_embd->ne[0];
  ggml_tensor* ids = graph_input(ctx, GGML_TYPE_I32, s.t_prompt, 1, 1, 1, "dec.input_ids");
  ggml_tensor* audio = s.scattered
                            ? graph_input(ctx, GGML_TYPE_F32, hidden, s.t_prompt, 1, 1, "dec.audio_dense")
                            : graph_input(ctx, GGML_TYPE_F32, hidden, s.t_enc, 1, 1, "dec.enc_out");
  ggml_tensor* keep =
      s.scattered ? graph_input(ctx, GGML_TYPE_F32, 1, s.t_prompt, 1, 1, "dec.keep_mask") : nullptr;
  ggml_tensor* positions = graph_input(ctx, GGML_TYPE_I32, s.t_prompt, 1, 1, 1, "dec.positions");
  ggml_tensor* mask = graph_input(ctx, GGML_TYPE_F16, s.t_prompt, s.t_prompt, 1, 1, "dec.attn_mask");
  ggml_tensor* emb =
      debug_tap(ggml_get_rows(ctx, w.token_embd, ggml_reshape_1d(ctx, ids, s.t_prompt)), "dec.token_emb");
  ggml_tensor* x = debug_tap(s.scattered ? ggml_add(ctx, ggml_mul(ctx, emb, keep), audio)
                                         : splice_audio(ctx, emb, audio, s),
                             "dec.audio_injected");
  g.token_emb = emb;
  g.audio_injected = x;
  x = scaled(ctx, x, hp.embedding_scale);
  const int last = static_cast<int>(w.layers.size()) - 1;
  for (int il = 0; il <= last; ++il) {
    const bool reduce = last_row_only && il == last;
    x = causal_lm::block_prefill(ctx, graph, x, w.layers[static_cast<size_t>(il)].block(), hp, cache, il,
                                 mask, ggml_reshape_1d(ctx, positions, s.t_prompt),
                                 causal_lm::prefill_flags(flash, reduce, 0), 1);
    if (il == 0) g.block0_out = debug_tap(x, "dec.block.0.out");
    if (il == last) g.block_last_out = debug_tap(x, ("dec.block." + std::to_string(last) + ".out").c_str());
  }
  x = debug_tap(head(ctx, w, hp, x), "dec.out_before_head");
  g.before_head = x;
  if (x->ne[1] > 1) x = rows(ctx, x, static_cast<int32_t>(x->ne[1]) - 1, 1);
  ggml_tensor* logits = ggml_reshape_1d(ctx, logits_of(ctx, w, hp, x), w.head()->ne[1]);
  set_tensor_name(logits, "dec.logits_raw");
  ggml_set_output(logits);
  ggml_build_forward_expand(graph, logits);
  for (ggml_tensor* tap : {g.token_emb, g.audio_injected, g.block0_out, g.block_last_out, g.before_head})
    ggml_build_forward_expand(graph, tap);
  g.input_ids = ids;
  g.audio = audio;
  g.keep = keep;
  g.positions = positions;
  g.mask = mask;
  g.logits = logits;
  g.graph = graph;
  g.shape = s;
  return g;
}

PrefillChunkGraph build_prefill_chunk_graph(ggml_context* ctx, const DecoderWeights& w,
                                            const CausalLmHparams& hp, const KvCache& cache, int32_t t_chunk,
                                            int32_t n_past, bool last, bool flash, const char* caller) {
  PrefillChunkGraph g;
  if (ctx == nullptr || t_chunk <= 0 || n_past < 0) {
    log_printf(ZELCOR_LOG_ERROR, "%s: invalid chunk (T_chunk=%d, n_past=%d)", caller, t_chunk, n_past);
    return g;
  }
  if (!cache_ready(cache)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: kv_cache not initialized", caller);
    return g;
  }
  const int32_t end = n_past + t_chunk;
  if (end > cache.n_ctx) {
    log_printf(ZELCOR_LOG_ERROR, "%s: chunk end %d exceeds kv_cache.n_ctx=%d", caller, end, cache.n_ctx);
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, decoder_graph_nodes(w), false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: ggml_new_graph_custom failed", caller);
    return g;
  }
  const int64_t hidden = w.token_embd->ne[0];
  ggml_tensor* ids = graph_input(ctx, GGML_TYPE_I32, t_chunk, 1, 1, 1, "dec.chunk.input_ids");
  ggml_tensor* audio = graph_input(ctx, GGML_TYPE_F32, hidden, t_chunk, 1, 1, "dec.chunk.audio");
  ggml_tensor* keep = graph_input(ctx, GGML_TYPE_F32, 1, t_chunk, 1, 1, "dec.chunk.keep");
  ggml_tensor* positions = graph_input(ctx, GGML_TYPE_I32, t_chunk, 1, 1, 1, "dec.chunk.positions");
  ggml_tensor* kv_idx = graph_input(ctx, GGML_TYPE_I64, t_chunk, 1, 1, 1, "dec.chunk.kv_idx");
  ggml_tensor* mask = graph_input(ctx, GGML_TYPE_F16, end, t_chunk, 1, 1, "dec.chunk.mask");
  ggml_tensor* x = ggml_get_rows(ctx, w.token_embd, ggml_reshape_1d(ctx, ids, t_chunk));
  x = scaled(ctx, ggml_add(ctx, ggml_mul(ctx, x, keep), audio), hp.embedding_scale);
  for (size_t il = 0; il < w.layers.size(); ++il) {
    x = causal_lm::block_verify(ctx, graph, x, w.layers[il].block(), hp, cache, static_cast<int>(il), mask,
                                ggml_reshape_1d(ctx, positions, t_chunk), kv_idx, flash);
  }
  ggml_tensor* out = x;
  if (last) {
    x = head(ctx, w, hp, rows(ctx, x, t_chunk - 1, 1));
    out = set_tensor_name(ggml_reshape_1d(ctx, logits_of(ctx, w, hp, x), w.head()->ne[1]), "dec.logits_raw");
    ggml_set_output(out);
    g.logits = out;
  }
  ggml_build_forward_expand(graph, out);
  g.input_ids = ids;
  g.audio = audio;
  g.keep = keep;
  g.positions = positions;
  g.kv_idx = kv_idx;
  g.mask = mask;
  g.graph = graph;
  g.t_chunk = t_chunk;
  g.n_past = n_past;
  return g;
}

StepGraph build_step_graph(ggml_context* ctx, const DecoderWeights& w, const CausalLmHparams& hp,
                           const KvCache& cache, int32_t max_n_kv, bool flash, const char* caller) {
  StepGraph g;
  if (ctx == nullptr || max_n_kv <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "%s: invalid arg (max_n_kv=%d)", caller, max_n_kv);
    return g;
  }
  if (!cache_ready(cache)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: kv_cache not initialized", caller);
    return g;
  }
  if (max_n_kv > cache.n_ctx) {
    log_printf(ZELCOR_LOG_ERROR, "%s: max_n_kv=%d exceeds kv_cache.n_ctx=%d", caller, max_n_kv, cache.n_ctx);
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, decoder_graph_nodes(w), false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: ggml_new_graph_custom failed", caller);
    return g;
  }
  ggml_tensor* id = graph_input(ctx, GGML_TYPE_I32, 1, 1, 1, 1, "step.input_id");
  ggml_tensor* position = graph_input(ctx, GGML_TYPE_I32, 1, 1, 1, 1, "step.position");
  ggml_tensor* kv_idx = graph_input(ctx, GGML_TYPE_I64, 1, 1, 1, 1, "step.kv_idx");
  ggml_tensor* mask = graph_input(ctx, GGML_TYPE_F16, max_n_kv, 1, 1, 1, "step.mask");
  ggml_tensor* x =
      scaled(ctx, ggml_get_rows(ctx, w.token_embd, ggml_reshape_1d(ctx, id, 1)), hp.embedding_scale);
  for (size_t il = 0; il < w.layers.size(); ++il) {
    x = causal_lm::block_step(ctx, graph, x, w.layers[il].block(), hp, cache, static_cast<int>(il), mask,
                              ggml_reshape_1d(ctx, position, 1), ggml_reshape_1d(ctx, kv_idx, 1), flash);
  }
  ggml_tensor* logits = ggml_reshape_1d(ctx, logits_of(ctx, w, hp, head(ctx, w, hp, x)), w.head()->ne[1]);
  set_tensor_name(logits, "step.logits");
  ggml_tensor* argmax =
      set_tensor_name(ggml_argmax(ctx, ggml_reshape_2d(ctx, logits, logits->ne[0], 1)), "step.argmax");
  ggml_set_output(logits);
  ggml_set_output(argmax);
  ggml_build_forward_expand(graph, logits);
  ggml_build_forward_expand(graph, argmax);
  g.input_id = id;
  g.position = position;
  g.kv_idx = kv_idx;
  g.mask = mask;
  g.logits = logits;
  g.argmax = argmax;
  g.graph = graph;
  g.max_n_kv = max_n_kv;
  return g;
}

}  // namespace zelcor
