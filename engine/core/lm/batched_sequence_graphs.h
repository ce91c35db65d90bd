#pragma once

#include <cstdint>

#include "core/batch/batched_decode.h"
#include "core/lm/decoder_block.h"
#include "core/lm/decoder_weights.h"
#include "core/lm/kv_cache.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

// The graphs of several sequences through an audio-language model's causal decoder at once: one
// prefill of every sequence's prompt, right-padded to the longest, into its own part of the batched
// cache, and one step of every sequence. Flash attention only.
namespace zelcor {

// Inputs "prefill.input_ids" I32 [T_max, n], "prefill.audio_dense" F32 [hidden, T_max x n] (the
// audio rows at their placeholders, zero elsewhere), "prefill.keep_mask" F32 [1, T_max x n] (0 at
// the placeholders, 1 elsewhere), "prefill.positions" I32 [T_max x n], "prefill.mask" F16
// [T_max, T_max, 1, n], "prefill.kv_idx" I64 [T_max, n], "prefill.last_idx" I32 [1, n] (each
// prompt's last row); outputs "prefill.logits" F32 [vocab, n] and "prefill.argmax" I32 [n].
struct BatchedPrefillGraph {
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

// Null members after a refusal, logged as "<caller> prefill(batched): ...": a null context, t_max,
// max_audio or n below 1, a cache without n sequences, no flash, or t_max above the cache's positions.
BatchedPrefillGraph build_batched_prefill_graph(ggml_context* ctx, const DecoderWeights& w,
                                                const CausalLmHparams& hp, const KvCache& cache, int32_t t_max,
                                                int32_t max_audio, int32_t n, bool flash, const char* caller);

// The step of n sequences as run_batched_decode_lm feeds it: "step.input_ids" I32 [n],
// "step.position" I32 [n], "step.kv_idx" I64 [1, n], "step.mask" F16 [max_n_kv, 1, 1, n]; outputs
// "step.logits" [vocab, n] and "step.argmax" [n]. An empty graph after a refusal, logged as
// "<caller> step(batched): ...".
BatchedStepGraph build_batched_step_graph(ggml_context* ctx, const DecoderWeights& w, const CausalLmHparams& hp,
                                          const KvCache& cache, int32_t max_n_kv, int32_t n, bool flash,
                                          const char* caller);

}  // namespace zelcor
