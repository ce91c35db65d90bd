#pragma once

#include <cstdint>

#include "core/batch/batched_decode.h"
#include "core/lm/kv_cache.h"
#include "models/qwen3_asr/qwen3_asr_hparams.h"
#include "models/qwen3_asr/qwen3_asr_weights.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

// The decoder graphs of a batched run: one prefill of every utterance's prompt into its own slot
// of the batched cache, and one step for every utterance. Flash attention only.
namespace zelcor::qwen3_asr {

// Inputs "prefill.input_ids" I32 [T_max, n], "prefill.audio_dense" F32 [hidden, T_max x n] (the
// audio rows at their placeholders, zero elsewhere), "prefill.keep_mask" F32 [1, T_max x n] (0 at
// the placeholders, 1 elsewhere), "prefill.positions" I32 [T_max x n], "prefill.mask" F16
// [T_max, T_max, 1, n], "prefill.kv_idx" I64 [T_max, n], "prefill.last_idx" I32 [1, n] (each
// prompt's last row); outputs "prefill.logits" F32 [vocab, n] and "prefill.argmax" I32 [n].
struct QwenAsrBatchPrefillGraph {
  ggml_tensor* input_ids = nullptr;
  ggml_tensor* audio = nullptr;
  ggml_tensor* keep = nullptr;
  ggml_tensor* positions = nullptr;
  ggml_tensor* mask = nullptr;
  ggml_tensor* kv_idx = nullptr;
  ggml_tensor* last_idx = nullptr;
  ggml_tensor* logits = nullptr;
  ggml_tensor* argmax = nullptr;
  ggml_cgraph* graph = nullptr;
  int32_t t_max = 0;
  int32_t n = 0;
};

// Null members after a refusal, which is logged.
QwenAsrBatchPrefillGraph build_prefill_graph_batched(ggml_context* ctx, const QwenAsrWeights& w,
                                                     const QwenAsrHparams& hp, const KvCache& cache,
                                                     int32_t t_max, int32_t max_audio, int32_t n, bool flash);

// The step of n utterances as run_batched_decode_lm feeds it: "step.input_ids" I32 [n],
// "step.position" I32 [n], "step.kv_idx" I64 [1, n], "step.mask" F16 [max_n_kv, 1, 1, n];
// outputs "step.logits" [vocab, n] and "step.argmax" [n]. An empty graph after a refusal.
BatchedStepGraph build_step_graph_batched(ggml_context* ctx, const QwenAsrWeights& w,
                                          const QwenAsrHparams& hp, const KvCache& cache, int32_t max_n_kv,
                                          int32_t n, bool flash);

}  // namespace zelcor::qwen3_asr
