#include "models/canary_qwen/canary_qwen_batch_graphs.h"

#include <ggml.h>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"
#include "core/lm/decoder_block.h"

namespace zelcor::canary_qwen {
namespace {

constexpr int kPrefillNodes = 16384;
constexpr int kStepNodes = 8192;

bool cache_holds(const KvCache& cache, int32_t n, int32_t rows) {
  return cache.k != nullptr && cache.n_seq == n && cache.n_ctx >= rows;
}

// The output norm and the tied head over [hidden, n]: logits [vocab, n].
ggml_tensor* head_logits(ggml_context* ctx, const CanaryQwenWeights& w, const CanaryQwenHparams& hp, ggml_tensor* x) {
  x = ggml_mul(ctx, ggml_rms_norm(ctx, x, hp.rms_norm_eps), w.decoder.output_norm);
  return ggml_mul_mat(ctx, w.decoder.head(), x);
}

}  // namespace

CanaryQwenBatchPrefillGraph build_prefill_graph_batched(ggml_context* ctx, const CanaryQwenWeights& w,
                                                        const CanaryQwenHparams& hp, const KvCache& cache, int32_t t,
                                                        int32_t max_audio, int32_t n, bool flash) {
  CanaryQwenBatchPrefillGraph g;
  g.t = t;
  g.max_audio = max_audio;
  g.n = n;
  if (!flash || ctx == nullptr || t < 1 || max_audio < 1 || n < 1 || !cache_holds(cache, n, t)) {
    log_printf(ZELCOR_LOG_ERROR, "canary_qwen prefill(batched): invalid arg");
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, kPrefillNodes, false);
  if (graph == nullptr) return g;
  const int64_t hidden = hp.hidden_size, rows = static_cast<int64_t>(t) * n;
  g.tokens = graph_input(ctx, GGML_TYPE_I32, t, n, 1, 1, "prefill.tokens");
  g.audio = graph_input(ctx, GGML_TYPE_F32, hidden, rows, 1, 1, "prefill.audio");
  g.selector = graph_input(ctx, GGML_TYPE_F32, 1, rows, 1, 1, "prefill.selector");
  g.positions = graph_input(ctx, GGML_TYPE_I32, rows, 1, 1, 1, "prefill.positions");
  g.mask = graph_input(ctx, GGML_TYPE_F16, t, t, 1, n, "prefill.mask");
  g.cache_rows = graph_input(ctx, GGML_TYPE_I64, t, n, 1, 1, "prefill.cache_rows");
  g.last_row = graph_input(ctx, GGML_TYPE_I32, 1, n, 1, 1, "prefill.last_row");
  ggml_tensor* x = ggml_get_rows(ctx, w.decoder.token_embd, ggml_reshape_1d(ctx, g.tokens, rows));
  x = ggml_add(ctx, ggml_mul(ctx, x, g.selector), g.audio);
  const CausalLmHparams lm = decoder_hparams(hp);
  for (size_t il = 0; il < w.decoder.layers.size(); ++il) {
    x = causal_lm::block_prefill_batched(ctx, graph, x, w.decoder.layers[il].block(), lm, cache,
                                         static_cast<int>(il), g.mask, g.positions, g.cache_rows, true);
    if (x == nullptr) {
      g.graph = nullptr;
      return g;
    }
  }
  ggml_tensor* last = ggml_get_rows(ctx, ggml_reshape_3d(ctx, x, hidden, t, n), g.last_row);  // [hidden, 1, n]
  g.logits = head_logits(ctx, w, hp, ggml_reshape_2d(ctx, last, hidden, n));
  g.argmax = ggml_argmax(ctx, g.logits);
  ggml_set_output(g.argmax);
  ggml_build_forward_expand(graph, g.argmax);
  ggml_build_forward_expand(graph, g.logits);
  g.graph = graph;
  return g;
}

BatchedStepGraph build_step_graph_batched(ggml_context* ctx, const CanaryQwenWeights& w, const CanaryQwenHparams& hp,
                                          const KvCache& cache, int32_t max_n_kv, int32_t n, bool flash) {
  BatchedStepGraph g;
  if (!flash || ctx == nullptr || max_n_kv < 1 || n < 1 || !cache_holds(cache, n, max_n_kv)) {
    log_printf(ZELCOR_LOG_ERROR, "canary_qwen step(batched): invalid arg");
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, kStepNodes, false);
  if (graph == nullptr) return g;
  g.tokens = graph_input(ctx, GGML_TYPE_I32, n, 1, 1, 1, "step.tokens");
  g.positions = graph_input(ctx, GGML_TYPE_I32, n, 1, 1, 1, "step.positions");
  g.cache_index = graph_input(ctx, GGML_TYPE_I64, 1, n, 1, 1, "step.cache_rows");
  g.mask = graph_input(ctx, GGML_TYPE_F16, max_n_kv, 1, 1, n, "step.mask");
  ggml_tensor* x = ggml_get_rows(ctx, w.decoder.token_embd, g.tokens);
  const CausalLmHparams lm = decoder_hparams(hp);
  for (size_t il = 0; il < w.decoder.layers.size(); ++il) {
    x = causal_lm::block_step_batched(ctx, graph, x, w.decoder.layers[il].block(), lm, cache, static_cast<int>(il),
                                      g.mask, g.positions, g.cache_index, true);
    if (x == nullptr) return BatchedStepGraph{};
  }
  g.logits = head_logits(ctx, w, hp, x);
  g.next_tokens = ggml_argmax(ctx, g.logits);
  ggml_set_output(g.next_tokens);
  ggml_set_output(g.logits);
  ggml_build_forward_expand(graph, g.next_tokens);
  ggml_build_forward_expand(graph, g.logits);
  g.graph = graph;
  return g;
}

}  // namespace zelcor::canary_qwen
