#include "models/qwen3_asr/qwen3_asr_batch_graphs.h"

#include <ggml.h>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"

namespace zelcor::qwen3_asr {
namespace {

constexpr int kPrefillNodes = 16384;
constexpr int kStepNodes = 8192;

// RMS norm x output norm, then the tied head: [vocab, n] from [hidden, n].
ggml_tensor* head_logits(ggml_context* ctx, const QwenAsrWeights& w, const QwenAsrHparams& hp,
                         ggml_tensor* x) {
  x = ggml_mul(ctx, ggml_rms_norm(ctx, x, hp.dec_rms_norm_eps), w.dec.output_norm);
  return ggml_mul_mat(ctx, w.dec.head(), x);
}

}  // namespace

QwenAsrBatchPrefillGraph build_prefill_graph_batched(ggml_context* ctx, const QwenAsrWeights& w,
                                                     const QwenAsrHparams& hp, const KvCache& cache,
                                                     int32_t t_max, int32_t max_audio, int32_t n,
                                                     bool flash) {
  QwenAsrBatchPrefillGraph g;
  if (ctx == nullptr || t_max <= 0 || max_audio <= 0 || n <= 0) {
    log_printf(ZELCOR_LOG_ERROR,
               "qwen3_asr prefill(batched): invalid arg (T_prompt_max=%d, T_enc_max=%d, n_batch=%d)", t_max,
               max_audio, n);
    return g;
  }
  if (cache.k == nullptr || cache.v == nullptr || cache.n_seq != n) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr prefill(batched): kv_cache mismatch");
    return g;
  }
  if (!flash) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr prefill(batched): requires use_flash");
    return g;
  }
  if (t_max > cache.n_ctx) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr prefill(batched): T_prompt_max=%d > n_ctx=%d", t_max,
               cache.n_ctx);
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, kPrefillNodes, false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr prefill(batched): ggml_new_graph_custom failed");
    return g;
  }
  const int64_t hidden = hp.dec_hidden, rows = static_cast<int64_t>(t_max) * n;
  ggml_tensor* ids = graph_input(ctx, GGML_TYPE_I32, t_max, n, 1, 1, "prefill.input_ids");
  ggml_tensor* audio = graph_input(ctx, GGML_TYPE_F32, hidden, rows, 1, 1, "prefill.audio_dense");
  ggml_tensor* keep = graph_input(ctx, GGML_TYPE_F32, 1, rows, 1, 1, "prefill.keep_mask");
  ggml_tensor* positions = graph_input(ctx, GGML_TYPE_I32, rows, 1, 1, 1, "prefill.positions");
  ggml_tensor* mask = graph_input(ctx, GGML_TYPE_F16, t_max, t_max, 1, n, "prefill.mask");
  ggml_tensor* kv_idx = graph_input(ctx, GGML_TYPE_I64, t_max, n, 1, 1, "prefill.kv_idx");
  ggml_tensor* last_idx = graph_input(ctx, GGML_TYPE_I32, 1, n, 1, 1, "prefill.last_idx");
  ggml_tensor* x = ggml_get_rows(ctx, w.dec.token_embd, ggml_reshape_1d(ctx, ids, rows));
  x = ggml_add(ctx, ggml_mul(ctx, x, keep), audio);
  const CausalLmHparams lm = decoder_hparams(hp);
  for (size_t il = 0; il < w.dec.layers.size(); ++il) {
    x = causal_lm::block_prefill_batched(ctx, graph, x, w.dec.layers[il].block(), lm, cache,
                                         static_cast<int>(il), mask, ggml_reshape_1d(ctx, positions, rows),
                                         kv_idx, flash);
    if (x == nullptr) {
      log_printf(ZELCOR_LOG_ERROR, "qwen3_asr prefill(batched): block %d failed", static_cast<int>(il));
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

BatchedStepGraph build_step_graph_batched(ggml_context* ctx, const QwenAsrWeights& w,
                                          const QwenAsrHparams& hp, const KvCache& cache, int32_t max_n_kv,
                                          int32_t n, bool flash) {
  BatchedStepGraph g;
  if (ctx == nullptr || max_n_kv <= 0 || n <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr step(batched): invalid arg (max_n_kv=%d, n_batch=%d)", max_n_kv,
               n);
    return g;
  }
  if (cache.k == nullptr || cache.v == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr step(batched): kv_cache not initialized");
    return g;
  }
  if (cache.n_seq != n) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr step(batched): kv_cache.n_batch=%d != %d", cache.n_seq, n);
    return g;
  }
  if (max_n_kv > cache.n_ctx) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr step(batched): max_n_kv=%d exceeds n_ctx=%d", max_n_kv,
               cache.n_ctx);
    return g;
  }
  if (!flash) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr step(batched): requires use_flash");
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, kStepNodes, false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr step(batched): ggml_new_graph_custom failed");
    return g;
  }
  ggml_tensor* ids = graph_input(ctx, GGML_TYPE_I32, n, 1, 1, 1, "step.input_ids");
  ggml_tensor* positions = graph_input(ctx, GGML_TYPE_I32, n, 1, 1, 1, "step.position");
  ggml_tensor* kv_idx = graph_input(ctx, GGML_TYPE_I64, 1, n, 1, 1, "step.kv_idx");
  ggml_tensor* mask = graph_input(ctx, GGML_TYPE_F16, max_n_kv, 1, 1, n, "step.mask");
  ggml_tensor* x = ggml_get_rows(ctx, w.dec.token_embd, ggml_reshape_1d(ctx, ids, n));
  const CausalLmHparams lm = decoder_hparams(hp);
  for (size_t il = 0; il < w.dec.layers.size(); ++il) {
    x = causal_lm::block_step_batched(ctx, graph, x, w.dec.layers[il].block(), lm, cache,
                                      static_cast<int>(il), mask, ggml_reshape_1d(ctx, positions, n), kv_idx,
                                      flash);
    if (x == nullptr) {
      log_printf(ZELCOR_LOG_ERROR, "qwen3_asr step(batched): block %d build failed", static_cast<int>(il));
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

}  // namespace zelcor::qwen3_asr
