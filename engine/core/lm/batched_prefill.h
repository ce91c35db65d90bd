#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/lm/decoder_block.h"
#include "core/lm/decoder_weights.h"
#include "core/lm/kv_cache.h"

struct ggml_backend;
struct zelcor_session;

// The batched prefill of an audio-language model's causal decoder: every active sequence's prompt,
// its audio rows spliced in place of its placeholders, into its own part of a batched cache.
namespace zelcor {

// One sequence of the batch; an inactive one takes no part (its slot holds padding).
struct BatchedPrompt {
  bool active = false;
  std::vector<int32_t> ids;
  int32_t prefix = 0;            // ids before the n_audio placeholders
  const float* audio = nullptr;  // n_audio rows of the decoder's width
  int32_t n_audio = 0;
};

// The batched cache for n sequences of n_ctx positions, cleared: reused when it was made for both
// (`made_n`, `made_n_ctx`, which are updated), else made anew on `backend` (kv_type 0 F32, 1 F16).
// 0, or 7 with "<caller>: batched KV cache allocation failed (n_ctx=... x ... utterances) — out of
// memory. Lower zelcor_session_params.n_ctx or the batch size."
int prepare_batched_cache(KvCache& cache, int32_t& made_n, int32_t& made_n_ctx, ggml_backend* backend, int32_t n,
                          int32_t n_ctx, int32_t head_dim, int32_t n_kv_heads, int32_t n_layers, int kv_type,
                          const char* caller);

struct BatchedPrefillSetup {
  zelcor_session* session = nullptr;  // compute context and an existing scheduler, thread count
  const DecoderWeights* weights = nullptr;
  CausalLmHparams hp;
  const KvCache* cache = nullptr;  // made for prompts.size() sequences
  bool flash = true;
  const char* graph_caller = "";  // "<arch>": the graph's messages
  const char* caller = "";        // "<arch> run_batch": the run's messages
};

// One prefill graph over the longest active prompt; `first` gets each sequence's first generated
// token (0 for an inactive one). No active sequence computes nothing. 0, 7 when the compute context
// or the graph's memory cannot be had, 4 for a refused graph, 8 for a failed compute.
int prefill_batched(const BatchedPrefillSetup& setup, std::span<const BatchedPrompt> prompts,
                    std::vector<int32_t>& first);

}  // namespace zelcor
