#include "core/lm/batched_sequence_graphs.h"

#include <ggml.h>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"

namespace zelcor {
namespace {

constexpr int kPrefillNodes = 16384;
constexpr int kStepNodes = 8192;

// RMS norm x output norm, then the head: [vocab, n] from [hidden, n].
ggml_tensor* head_logits(ggml_context* ctx, const DecoderWeights& w, const CausalLmHparams& hp, ggml_tensor* x) {
  x = ggml_mul(ctx, ggml_rms_norm(ctx, x, hp.rms_eps), w.output_norm);
  return ggml_mul_mat(ctx, w.head(), x);
}

}  // namespace

BatchedPrefillGraph build_batched_prefill_graph(ggml_context* ctx, const DecoderWeights& w,
                                                const CausalLmHparams& hp, const KvCache& cache, int32_t t_max,
                                                int32_t max_audio, int32_t n, bool flash, const char* caller) {
  BatchedPrefillGraph g;
  if (ctx == nullptr || t_max <= 0 || max_audio <= 0 || n <= 0) {
    log_printf(ZELCOR_LOG_ERROR,
               "%s prefill(batched): invalid arg (T_prompt_max=%d, T_enc_max=%d, n_batch=%d)", caller, t_max,
               max_audio, n);
    return g;
  }
  if (cache.k == nullptr || cache.v == nullptr || cache.n_seq != n) {
    log_printf(ZELCOR_LOG_ERROR, "%s prefill(batched): kv_cache mismatch", caller);
    return g;
  }
  if (!flash) {
    log_printf(ZELCOR_LOG_ERROR, "%s prefill(batched): requires use_flash", caller);
    return g;
  }
  if (t_max > cache.n_ctx) {
    log_printf(ZELCOR_LOG_ERROR, "%s prefill(batched): T_prompt_max=%d > n_ctx=%d", caller, t_max, cache.n_ctx);
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, kPrefillNodes, false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s prefill(batched): ggml_new_graph_custom failed", caller);
    return g;
  }
  const int64_t hidden = w.token_embd->ne[0], rows = static_cast<int64_t>(t_max) * n;
  ggml_tensor* ids = graph_input(ctx, GGML_TYPE_I32, t_max, n, 1, 1, "prefill.input_ids");
  ggml_tensor* audio = graph_input(ctx, GGML_TYPE_F32, hidden, rows, 1, 1, "prefill.audio_dense");
  ggml_tensor* keep = graph_input(ctx, GGML_TYPE_F32, 1, rows, 1, 1, "prefill.keep_mask");
  ggml_tensor* positions = graph_input(ctx, GGML_TYPE_I32, rows, 1, 1, 1, "prefill.positions");
  ggml_tensor* mask = graph_input(ctx, GGML_TYPE_F16, t_max, t_max, 1, n, "prefill.mask");
  ggml_tensor* kv_idx = graph_input(ctx, GGML_TYPE_I64, t_max, n, 1, 1, "prefill.kv_idx");
  ggml_tensor* last_idx = graph_input(ctx, GGML_TYPE_I32, 1, n, 1, 1, "prefill.last_idx");
  ggml_tensor* x = ggml_get_rows(ctx, w.token_embd, ggml_reshape_1d(ctx, ids, rows));
  x = ggml_add(ctx, ggml_mul(ctx, x, keep), audio);
  for (size_t il = 0; il < w.layers.size(); ++il) {
    x = causal_lm::block_prefill_batched(ctx, graph, x, w.layers[il].block(), hp, cache, static_cast<int>(il),
                                         mask, ggml_reshape_1d(ctx, positions, rows), kv_idx, flash);
    if (x == nullptr) {
      log_printf(ZELCOR_LOG_ERROR, "%s prefill(batched): block %d failed", caller, static_cast<int>(il));
      return g;
    }
  }
  ggml_tensor* last = ggml_get_rows(ctx, ggml_reshape_3d(ctx, x, hidden, t_max, n), last_idx);  // [H, 1, n]
  ggml_tensor* logits =
      set_tensor_name(head_logits(ctx, w, hp, ggml_reshape_2d(ctx, last, hidden, n)), "prefill.logits");
  ggml_tensor* argmax = set_tensor_name(ggml_argmax(ctx, logits), "prefill.argmax");
  ggml_set_output(logits);
  ggml_set_output(argmax);
  ggml_build_forward_expand(graph, argmax);
  g.input_ids = ids;
  g.audio = audio;
  g.keep = keep;
  g.positions = positions;
  g.mask = mask;
  g.kv_idx = kv_idx;
  g.last_idx = last_idx;
  g.logits = logits;
  g.argmax = argmax;
  g.graph = graph;
  g.t_max = t_max;
  g.n = n;
  return g;
}

BatchedStepGraph build_batched_step_graph(ggml_context* ctx, const DecoderWeights& w, const CausalLmHparams& hp,
                                          const KvCache& cache, int32_t max_n_kv, int32_t n, bool flash,
                                          const char* caller) {
  BatchedStepGraph g;
  if (ctx == nullptr || max_n_kv <= 0 || n <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "%s step(batched): invalid arg (max_n_kv=%d, n_batch=%d)", caller, max_n_kv, n);
    return g;
  }
  if (cache.k == nullptr || cache.v == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s step(batched): kv_cache not initialized", caller);
    return g;
  }
  if (cache.n_seq != n) {
    log_printf(ZELCOR_LOG_ERROR, "%s step(batched): kv_cache.n_batch=%d != %d", caller, cache.n_seq, n);
    return g;
  }
  if (max_n_kv > cache.n_ctx) {
    log_printf(ZELCOR_LOG_ERROR, "%s step(batched): max_n_kv=%d exceeds n_ctx=%d", caller, max_n_kv, cache.n_ctx);
    return g;
  }
  if (!flash) {
    log_printf(ZELCOR_LOG_ERROR, "%s step(batched): requires use_flash", caller);
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, kStepNodes, false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s step(batched): ggml_new_graph_custom failed", caller);
    return g;
  }
  ggml_tensor* ids = graph_input(ctx, GGML_TYPE_I32, n, 1, 1, 1, "step.input_ids");
  ggml_tensor* positions = graph_input(ctx, GGML_TYPE_I32, n, 1, 1, 1, "step.position");
  ggml_tensor* kv_idx = graph_input(ctx, GGML_TYPE_I64, 1, n, 1, 1, "step.kv_idx");
  ggml_tensor* mask = graph_input(ctx, GGML_TYPE_F16, max_n_kv, 1, 1, n, "step.mask");
  ggml_tensor* x = ggml_get_rows(ctx, w.token_embd, ggml_reshape_1d(ctx, ids, n));
  for (size_t il = 0; il < w.layers.size(); ++il) {
    x = causal_lm::block_step_batched(ctx, graph, x, w.layers[il].block(), hp, cache, static_cast<int>(il), mask,
                                      ggml_reshape_1d(ctx, positions, n), kv_idx, flash);
    if (x == nullptr) {
      log_printf(ZELCOR_LOG_ERROR, "%s step(batched): block %d build failed", caller, static_cast<int>(il));
      return g;
    }
  }
  ggml_tensor* logits = set_tensor_name(head_logits(ctx, w, hp, x), "step.logits");
  ggml_tensor* argmax = set_tensor_name(ggml_argmax(ctx, logits), "step.argmax");
  ggml_set_output(logits);
  ggml_set_output(argmax);
  ggml_build_forward_expand(graph, argmax);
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
