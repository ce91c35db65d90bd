#pragma once

#include <cstdint>

#include "core/lm/kv_cache.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

namespace zelcor {

// Hyper-parameters of a causal decoder with grouped-query attention.
struct CausalLmHparams {
  int32_t n_head = 0;
  int32_t n_head_kv = 0;  // divides n_head
  int32_t head_dim = 0;
  int32_t rope_n_ctx_orig = 0;
  float rms_eps = 1e-6f;
  float rope_freq_base = 10000.0f;
  float attn_scale = 0.0f;       // multiplies the attention scores; 0 means 1 / sqrt(head_dim)
  float residual_scale = 1.0f;   // multiplies the attention and feed-forward outputs before their residuals
  float embedding_scale = 1.0f;  // scales the decoder graphs' input rows before the first layer
  float logits_scale = 1.0f;     // scales the decoder graphs' logits
};

// Weights of one decoder block (ggml order); q_norm, k_norm and ffn_scale may be null.
struct CausalLmLayer {
  ggml_tensor* attn_norm = nullptr;  // d_model
  ggml_tensor* ffn_norm = nullptr;   // d_model
  ggml_tensor* wq = nullptr;         // d_model x n_head*head_dim
  ggml_tensor* wk = nullptr;         // d_model x n_head_kv*head_dim
  ggml_tensor* wv = nullptr;         // d_model x n_head_kv*head_dim
  ggml_tensor* wo = nullptr;         // n_head*head_dim x d_model
  ggml_tensor* q_norm = nullptr;     // head_dim
  ggml_tensor* k_norm = nullptr;     // head_dim
  ggml_tensor* w_gate_up = nullptr;  // d_model x 2*d_ff, gate rows first
  ggml_tensor* w_down = nullptr;     // d_ff x d_model
  ggml_tensor* ffn_scale = nullptr;  // d_model
};

namespace causal_lm {

// Flags word of block_prefill: bit 0 flash attention, bit 8 last row only, high 32 bits the sequence slot.
constexpr uint64_t kPrefillFlash = 1u << 0;
constexpr uint64_t kPrefillLastRowOnly = 1u << 8;
constexpr uint64_t prefill_flags(bool flash, bool last_row_only, int32_t slot) {
  return (flash ? kPrefillFlash : 0) | (last_row_only ? kPrefillLastRowOnly : 0) |
         (static_cast<uint64_t>(static_cast<uint32_t>(slot)) << 32);
}

// The builders take the block input x (d_model x tokens), write the new keys and values of layer
// `il` into the cache (adding the writes to `gf`) and return the block output. Masks are F16,
// 0 visible and minus infinity hidden, one row of key columns per token. Positions are int32,
// cache rows int64.

// T prompt tokens of one sequence: keys and values go to positions 0..T-1 of the sequence's block
// and attention covers those T positions; mask [T, T]. With the last-row-only flag the output is
// the final token's column only. n_seq is the number of sequences the cache holds.
ggml_tensor* block_prefill(ggml_context* ctx, ggml_cgraph* gf, ggml_tensor* x, const CausalLmLayer& layer,
                           const CausalLmHparams& hp, const KvCache& cache, int il, ggml_tensor* mask,
                           ggml_tensor* positions, uint64_t flags, int32_t n_seq);

// One token written at its cache row; attention covers positions 0..max_n_kv-1, mask [max_n_kv, 1].
ggml_tensor* block_step(ggml_context* ctx, ggml_cgraph* gf, ggml_tensor* x, const CausalLmLayer& layer,
                        const CausalLmHparams& hp, const KvCache& cache, int il, ggml_tensor* mask,
                        ggml_tensor* position, ggml_tensor* cache_row, bool flash);

// T tokens (a prompt chunk or speculative tokens) written at their cache rows; mask [max_n_kv, T].
ggml_tensor* block_verify(ggml_context* ctx, ggml_cgraph* gf, ggml_tensor* x, const CausalLmLayer& layer,
                          const CausalLmHparams& hp, const KvCache& cache, int il, ggml_tensor* mask,
                          ggml_tensor* positions, ggml_tensor* cache_rows, bool flash);

// One token in each of S sequences: x [d_model, S], positions [S], cache rows [1, S], mask
// [max_n_kv, 1, 1, S]. Flash attention only: with `flash` false it logs and returns null.
ggml_tensor* block_step_batched(ggml_context* ctx, ggml_cgraph* gf, ggml_tensor* x,
                                const CausalLmLayer& layer, const CausalLmHparams& hp, const KvCache& cache,
                                int il, ggml_tensor* mask, ggml_tensor* positions, ggml_tensor* cache_rows,
                                bool flash);

// T tokens in each of S sequences: x [d_model, T*S] (sequence after sequence), positions [T*S],
// cache rows [T, S], mask [T, T, 1, S]; attention covers positions 0..T-1 of each sequence.
// Flash attention only: with `flash` false it logs and returns null.
ggml_tensor* block_prefill_batched(ggml_context* ctx, ggml_cgraph* gf, ggml_tensor* x,
                                   const CausalLmLayer& layer, const CausalLmHparams& hp,
                                   const KvCache& cache, int il, ggml_tensor* mask, ggml_tensor* positions,
                                   ggml_tensor* cache_rows, bool flash);

// T positions of one sequence without a cache: the block's own keys and values, attention over all
// T positions under `mask` [T, T] (F16), or with no mask at all when it is null (every position sees
// every other). Plain attention, K and V heads repeated for the grouped queries.
ggml_tensor* block_uncached(ggml_context* ctx, ggml_tensor* x, const CausalLmLayer& layer,
                            const CausalLmHparams& hp, ggml_tensor* mask, ggml_tensor* positions);

}  // namespace causal_lm
}  // namespace zelcor
