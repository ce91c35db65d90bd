#pragma once

#include <cstdint>

#include "core/batch/batched_decode.h"
#include "core/lm/decoder_block.h"
#include "core/lm/decoder_weights.h"
#include "core/lm/kv_cache.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

// The decoder graphs of a batched run of an audio-language model: one prefill of every
// sequence's prompt, right-padded to t rows, into its own slot of a batched cache, and one greedy
// step of every sequence. Flash attention only. The input rows are scaled by the hyperparameters'
// embedding scale and the logits by their logits scale.
namespace zelcor {

// Inputs "prefill.input_ids" I32 [t, n]; "prefill.audio_dense" F32 [hidden, t x n] (audio rows at
// their placeholders, 0 elsewhere); "prefill.keep_mask" F32 [1, t x n] (0 at the placeholders, 1
// elsewhere); "prefill.positions" I32 [t x n]; "prefill.mask" F16 [t, t, 1, n];
// "prefill.kv_idx" I64 [t, n]; "prefill.last_idx" I32 [1, n] (each prompt's last row). Outputs
// "prefill.logits" F32 [vocab, n] and "prefill.argmax" I32 [n].
struct BatchedPrefillGraph {
  ggml_tensor* input_ids = nullptr;
  ggml_tensor* audio_dense = nullptr;
  ggml_tensor* keep_mask = nullptr;
  ggml_tensor* positions = nullptr;
  ggml_tensor* mask = nullptr;
  ggml_tensor* kv_idx = nullptr;
  ggml_tensor* last_idx = nullptr;
  ggml_tensor* logits = nullptr;
  ggml_tensor* argmax = nullptr;
  ggml_cgraph* graph = nullptr;
  int32_t t = 0;
  int32_t n = 0;
};

// Every layer through causal_lm::block_prefill_batched. Null members after a refusal, logged as
// "<arch> prefill(batched): invalid arg (requires use_flash)" without flash, a context, or t and n
// of 1 or more, and "<arch> prefill(batched): kv_cache mismatch" for a cache that is not made of n
// sequences of at least t positions.
BatchedPrefillGraph build_batched_prefill_graph(ggml_context* ctx, const DecoderWeights& w,
                                                const CausalLmHparams& hp, const KvCache& cache, int32_t t,
                                                int32_t n, bool flash, const char* arch);

// One token of each of n sequences as run_batched_decode_lm feeds it, over max_n_kv cache rows:
// "step.input_ids" I32 [n], "step.position" I32 [n], "step.kv_idx" I64 [1, n], "step.mask" F16
// [max_n_kv, 1, 1, n]; outputs "step.logits" F32 [vocab, n] and "step.argmax" I32 [n]. An empty
// graph after a refusal, logged as "<arch> step(batched): invalid arg (requires use_flash)" (no
// flash, no context, max_n_kv or n below 1, or a cache not made of n sequences of max_n_kv rows).
BatchedStepGraph build_batched_step_graph(ggml_context* ctx, const DecoderWeights& w, const CausalLmHparams& hp,
                                          const KvCache& cache, int32_t max_n_kv, int32_t n, bool flash,
                                          const char* arch);

}  // namespace zelcor
