#pragma once

#include <cstdint>

#include "core/batch/batched_decode.h"
#include "core/lm/kv_cache.h"
#include "models/canary_qwen/canary_qwen_hparams.h"
#include "models/canary_qwen/canary_qwen_weights.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

// The decoder graphs of a batched run: one prefill of every utterance's prompt, right-padded to T
// rows, into its own sequence of the batched cache, and one step of every utterance. Flash
// attention only.
namespace zelcor::canary_qwen {

// Inputs: tokens I32 [T, n]; audio F32 [hidden, T x n] (each utterance's audio rows at its
// placeholders, 0 elsewhere); selector F32 [1, T x n] (1 keeps a row's token embedding, 0 at the
// placeholders); positions I32 [T x n]; mask F16 [T, T, 1, n]; cache rows I64 [T, n]; last-row index
// I32 [1, n] (each prompt's last row). Outputs logits F32 [vocab, n] and argmax I32 [n].
struct CanaryQwenBatchPrefillGraph {
  ggml_tensor* tokens = nullptr;
  ggml_tensor* audio = nullptr;
  ggml_tensor* selector = nullptr;
  ggml_tensor* positions = nullptr;
  ggml_tensor* mask = nullptr;
  ggml_tensor* cache_rows = nullptr;
  ggml_tensor* last_row = nullptr;
  ggml_tensor* logits = nullptr;
  ggml_tensor* argmax = nullptr;
  ggml_cgraph* graph = nullptr;
  int32_t t = 0;
  int32_t max_audio = 0;
  int32_t n = 0;
};

// Refuses ("canary_qwen prefill(batched): invalid arg", no graph) without flash, a context, t,
// max_audio and n of 1 or more, or a cache of n sequences with a K tensor and t positions.
CanaryQwenBatchPrefillGraph build_prefill_graph_batched(ggml_context* ctx, const CanaryQwenWeights& w,
                                                        const CanaryQwenHparams& hp, const KvCache& cache, int32_t t,
                                                        int32_t max_audio, int32_t n, bool flash);

// One token of each of n utterances as run_batched_decode_lm feeds it, over max_n_kv cache rows:
// tokens I32 [n], positions I32 [n], cache rows I64 [1, n], mask F16 [max_n_kv, 1, 1, n]; logits
// [vocab, n] and argmax [n]. The same refusals ("canary_qwen step(batched): invalid arg") give an
// empty graph.
BatchedStepGraph build_step_graph_batched(ggml_context* ctx, const CanaryQwenWeights& w, const CanaryQwenHparams& hp,
                                          const KvCache& cache, int32_t max_n_kv, int32_t n, bool flash);

}  // namespace zelcor::canary_qwen
