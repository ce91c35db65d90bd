#include "core/lm/batched_graphs.h"

#include <ggml.h>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"
#include "core/lm/decoder_graph_budget.h"

namespace zelcor {
namespace {

bool cache_holds(const KvCache& cache, int32_t n, int32_t rows) {
  return cache.k != nullptr && cache.v != nullptr && cache.n_seq == n && cache.n_ctx >= rows;
}

// x times `scale`, left alone for a scale of 1.
ggml_tensor* scaled(ggml_context* ctx, ggml_tensor* x, float scale) {
  return scale != 1.0f ? ggml_scale(ctx, x, scale) : x;
}

// The output norm and the head over [hidden, n], scaled by the logits scale: logits [vocab, n].
ggml_tensor* head_logits(ggml_context* ctx, const DecoderWeights& w, const CausalLmHparams& hp,
                         ggml_tensor* x) {
  x = ggml_mul(ctx, ggml_rms_norm(ctx, x, hp.rms_eps), w.output_norm);
  return scaled(ctx, ggml_mul_mat(ctx, w.head(), x), hp.logits_scale);
}

}  // namespace

BatchedPrefillGraph build_batched_prefill_graph(ggml_context* ctx, const DecoderWeights& w,
                                                const CausalLmHparams& hp, const KvCache& cache, int32_t t,
                                                int32_t n, bool flash, const char* arch) {
  BatchedPrefillGraph g;
  if (!flash || ctx == nullptr || t < 1 || n < 1) {
    log_printf(ZELCOR_LOG_ERROR, "%s prefill(batched): invalid arg (requires use_flash)", arch);
    return g;
  }
  if (!cache_holds(cache, n, t)) {
    log_printf(ZELCOR_LOG_ERROR, "%s prefill(batched): kv_cache mismatch", arch);
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, decoder_graph_nodes(w), false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s prefill(batched): ggml_new_graph_custom failed", arch);
    return g;
  }
  const int64_t hidden = w.token_embd->ne[0], rows = static_cast<int64_t>(t) * n;
  ggml_tensor* ids = graph_input(ctx, GGML_TYPE_I32, t, n, 1, 1, "prefill.input_ids");
  ggml_tensor* audio = graph_input(ctx, GGML_TYPE_F32, hidden, rows, 1, 1, "prefill.audio_dense");
  ggml_tensor* keep = graph_input(ctx, GGML_TYPE_F32, 1, rows, 1, 1, "prefill.keep_mask");
  ggml_tensor* positions = graph_input(ctx, GGML_TYPE_I32, rows, 1, 1, 1, "prefill.positions");
  ggml_tensor* mask = graph_input(ctx, GGML_TYPE_F16, t, t, 1, n, "prefill.mask");
  ggml_tensor* kv_idx = graph_input(ctx, GGML_TYPE_I64, t, n, 1, 1, "prefill.kv_idx");
  ggml_tensor* last_idx = graph_input(ctx, GGML_TYPE_I32, 1, n, 1, 1, "prefill.last_idx");
  ggml_tensor* x = ggml_get_rows(ctx, w.token_embd, ggml_reshape_1d(ctx, ids, rows));
  x = scaled(ctx, ggml_add(ctx, ggml_mul(ctx, x, keep), audio), hp.embedding_scale);
  for (size_t il = 0; il < w.layers.size(); ++il) {
    x = causal_lm::block_prefill_batched(ctx, graph, x, w.layers[il].block(), hp, cache, static_cast<int>(il),
                                         mask, positions, kv_idx, true);
    if (x == nullptr) {
      log_printf(ZELCOR_LOG_ERROR, "%s prefill(batched): block %d failed", arch, static_cast<int>(il));
      return g;
    }
  }
  ggml_tensor* last = ggml_get_rows(ctx, ggml_reshape_3d(ctx, x, hidden, t, n), last_idx);  // [hidden, 1, n]
  ggml_tensor* logits =
      set_tensor_name(head_logits(ctx, w, hp, ggml_reshape_2d(ctx, last, hidden, n)), "prefill.logits");
  ggml_tensor* argmax = set_tensor_name(ggml_argmax(ctx, logits), "prefill.argmax");
  ggml_set_output(logits);
  ggml_set_output(argmax);
  ggml_build_forward_expand(graph, argmax);
  ggml_build_forward_expand(graph, logits);
  g.input_ids = ids;
  g.audio_dense = audio;
  g.keep_mask = keep;
  g.positions = positions;
  g.mask = mask;
  g.kv_idx = kv_idx;
  g.last_idx = last_idx;
  g.logits = logits;
  g.argmax = argmax;
  g.graph = graph;
  g.t = t;
  g.n = n;
  return g;
}

BatchedStepGraph build_batched_step_graph(ggml_context* ctx, const DecoderWeights& w,
                                          const CausalLmHparams& hp, const KvCache& cache, int32_t max_n_kv,
                                          int32_t n, bool flash, const char* arch) {
  BatchedStepGraph g;
  if (!flash || ctx == nullptr || max_n_kv < 1 || n < 1 || !cache_holds(cache, n, max_n_kv)) {
    log_printf(ZELCOR_LOG_ERROR, "%s step(batched): invalid arg (requires use_flash)", arch);
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, decoder_graph_nodes(w), false);
  if (graph == nullptr) return g;
  ggml_tensor* ids = graph_input(ctx, GGML_TYPE_I32, n, 1, 1, 1, "step.input_ids");
  ggml_tensor* positions = graph_input(ctx, GGML_TYPE_I32, n, 1, 1, 1, "step.position");
  ggml_tensor* kv_idx = graph_input(ctx, GGML_TYPE_I64, 1, n, 1, 1, "step.kv_idx");
  ggml_tensor* mask = graph_input(ctx, GGML_TYPE_F16, max_n_kv, 1, 1, n, "step.mask");
  ggml_tensor* x = scaled(ctx, ggml_get_rows(ctx, w.token_embd, ids), hp.embedding_scale);
  for (size_t il = 0; il < w.layers.size(); ++il) {
    x = causal_lm::block_step_batched(ctx, graph, x, w.layers[il].block(), hp, cache, static_cast<int>(il),
                                      mask, positions, kv_idx, true);
    if (x == nullptr) return BatchedStepGraph{};
  }
  ggml_tensor* logits = set_tensor_name(head_logits(ctx, w, hp, x), "step.logits");
  ggml_tensor* argmax = set_tensor_name(ggml_argmax(ctx, logits), "step.argmax");
  ggml_set_output(logits);
  ggml_set_output(argmax);
  ggml_build_forward_expand(graph, argmax);
  ggml_build_forward_expand(graph, logits);
  g.graph = graph;
  g.tokens = ids;
  g.positions = positions;
  g.cache_index = kv_idx;
  g.mask = mask;
  g.next_tokens = argmax;
  g.logits = logits;
  return g;
}

}  // namespace zelcor
