#pragma once

#include <cstdint>

#include "core/lm/kv_cache.h"
#include "models/voxtral_realtime/voxtral_realtime_hparams.h"
#include "models/voxtral_realtime/voxtral_realtime_weights.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

// The decoder's graphs. The input of position p is the embedding of its token plus audio token p;
// the layers are the core's causal-LM blocks with the feed-forward norm weights replaced by the
// delay's ada scale (row l for layer l) when one is given; the head is the token embedding. Every
// builder logs a refusal and returns a record with a null graph.
namespace zelcor::voxtral_realtime {

// The prompt of T positions written into cache slots 0 .. T - 1. Inputs "dec.input_ids" I32 [T],
// "dec.audio_in" F32 [hidden, T], "dec.positions" I32 [T], "dec.attn_mask" F16 [T, T]; output
// "dec.logits_raw" F32 [vocab] of the last position, or with `dump` "dec.logits_all" [vocab, T].
struct PrefillGraph {
  ggml_tensor* input_ids = nullptr;
  ggml_tensor* audio = nullptr;
  ggml_tensor* positions = nullptr;
  ggml_tensor* mask = nullptr;
  ggml_tensor* logits = nullptr;
  ggml_tensor* token_emb = nullptr;       // "dec.token_emb"
  ggml_tensor* audio_injected = nullptr;  // "dec.audio_injected"
  ggml_tensor* block_outs[3] = {};        // "dec.block.<i>.out" of layers 0, L / 2 and L - 1
  int32_t block_layers[3] = {};
  int32_t n_blocks = 0;                // distinct layers among the three
  ggml_tensor* before_head = nullptr;  // "dec.out_before_head"
  ggml_cgraph* graph = nullptr;
};

PrefillGraph build_prefill_graph(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                                 const VoxtralRealtimeHparams& hp, const KvCache& cache, ggml_tensor* ada,
                                 int32_t t_prompt, bool flash, bool dump);

// One token: inputs "step.input_id" I32 [1], "step.audio_in" F32 [hidden, 1], "step.position" I32
// [1], "step.kv_idx" I64 [1], "step.mask" F16 [N, 1] over cache slots 0 .. N - 1; outputs
// "step.logits" F32 [vocab] and "step.argmax" I32 [1].
struct StepGraph {
  ggml_tensor* input_id = nullptr;
  ggml_tensor* audio = nullptr;
  ggml_tensor* position = nullptr;
  ggml_tensor* kv_idx = nullptr;
  ggml_tensor* mask = nullptr;
  ggml_tensor* logits = nullptr;
  ggml_tensor* argmax = nullptr;
  int32_t max_n_kv = 0;
  ggml_cgraph* graph = nullptr;
};

StepGraph build_step_graph(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                           const VoxtralRealtimeHparams& hp, const KvCache& cache, ggml_tensor* ada,
                           int32_t max_n_kv, bool flash);

// K tokens at once, each written to its own slot and attending the slots its mask row opens:
// inputs "verify.input_ids" I32 [K], "verify.audio" F32 [hidden, K], "verify.positions" I32 [K],
// "verify.kv_idx" I64 [K], "verify.mask" F16 [N, K]; outputs "verify.logits" F32 [vocab, K] and
// "verify.argmax" I32 [K].
struct VerifyGraph {
  ggml_tensor* input_ids = nullptr;
  ggml_tensor* audio = nullptr;
  ggml_tensor* positions = nullptr;
  ggml_tensor* kv_idx = nullptr;
  ggml_tensor* mask = nullptr;
  ggml_tensor* logits = nullptr;
  ggml_tensor* argmax = nullptr;
  int32_t rows = 0;
  int32_t max_n_kv = 0;
  ggml_cgraph* graph = nullptr;
};

VerifyGraph build_verify_graph(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                               const VoxtralRealtimeHparams& hp, const KvCache& cache, ggml_tensor* ada,
                               int32_t rows, int32_t max_n_kv, bool flash);

// The prompt of T positions for each of B items of a batched cache (flash attention only): inputs
// "dec.batched.input_ids" I32 [T, B], "dec.batched.audio_dense" F32 [hidden, T x B],
// "dec.batched.positions" I32 [T x B] (0 .. T - 1 per item), "dec.batched.mask" F16 [T, T] (shared),
// "dec.batched.kv_idx" I64 [T, B], "dec.batched.last_idx" I32 [1, B]; outputs logits F32 [vocab, B]
// of each item's last_idx row and "dec.batched.argmax" I32 [B].
struct BatchedPrefillGraph {
  ggml_tensor* input_ids = nullptr;
  ggml_tensor* audio = nullptr;
  ggml_tensor* positions = nullptr;
  ggml_tensor* mask = nullptr;
  ggml_tensor* kv_idx = nullptr;
  ggml_tensor* last_idx = nullptr;
  ggml_tensor* logits = nullptr;
  ggml_tensor* argmax = nullptr;
  ggml_cgraph* graph = nullptr;
};

BatchedPrefillGraph build_prefill_graph_batched(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                                                const VoxtralRealtimeHparams& hp, const KvCache& cache,
                                                ggml_tensor* ada, int32_t t_prompt, int32_t n_batch,
                                                bool flash);

// One token for each of B items (flash attention only): inputs "step.batched.input_ids" I32 [B],
// "step.batched.audio_in" F32 [hidden, B], "step.batched.position" I32 [B], "step.batched.kv_idx"
// I64 [1, B], "step.batched.mask" F16 [N, 1, 1, B]; outputs logits F32 [vocab, B] and
// "step.batched.argmax" I32 [B].
struct BatchedStepGraph {
  ggml_tensor* input_ids = nullptr;
  ggml_tensor* audio = nullptr;
  ggml_tensor* positions = nullptr;
  ggml_tensor* kv_idx = nullptr;
  ggml_tensor* mask = nullptr;
  ggml_tensor* logits = nullptr;
  ggml_tensor* argmax = nullptr;
  int32_t max_n_kv = 0;
  ggml_cgraph* graph = nullptr;
};

BatchedStepGraph build_step_graph_batched(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                                          const VoxtralRealtimeHparams& hp, const KvCache& cache,
                                          ggml_tensor* ada, int32_t max_n_kv, int32_t n_batch, bool flash);

}  // namespace zelcor::voxtral_realtime
