#pragma once

#include <cstdint>

struct ggml_context;
struct ggml_tensor;
struct ggml_backend;
struct ggml_backend_buffer;

namespace zelcor {

// Self-attention key-value cache of a causal decoder. K and V are one-dimensional tensors laid out
// [layer][sequence][position][row], row = head_dim x n_kv_heads values (heads side by side).
struct KvCache {
  ggml_tensor* k = nullptr;
  ggml_tensor* v = nullptr;
  ggml_context* ctx = nullptr;            // the two tensor headers
  ggml_backend_buffer* buffer = nullptr;  // the data of both tensors
  int32_t n_ctx = 0;                      // positions per layer and sequence
  int32_t n_filled = 0;                   // positions written, kept by the architecture
  int32_t n_aux = 0;                      // a second counter of the architecture, kept by growth
  int32_t n_seq = 0;                      // sequences held
  int64_t row = 0;                        // elements per position (row_a x row_b)
  int32_t n_layer = 0;

  // Frees the buffer and the context and clears the record.
  void release();
};

// The cache size to allocate for `needed` positions: 1024, 2048 or 4096, beyond that a multiple
// of 4096, never above `limit`; 0 when `limit` <= 0.
int32_t round_kv_capacity(int32_t needed, int32_t limit);

// The prompt-chunk length: 2048, or ZELCOR_PREFILL_CHUNK when it holds 1..32768 (read on every call).
int32_t prefill_chunk_size();

namespace causal_lm {

// Allocates a single cache (n_seq 1) of n_ctx x row_a x row_b x n_layer elements for each of K and V,
// zero-filled, on `backend`. kv_type 0 is F32, 1 is F16. A cache that already holds tensors is
// released first. Returns true on success.
bool kv_init(KvCache& cache, ggml_backend* backend, int32_t n_ctx, int64_t row_a, int64_t row_b,
             int32_t n_layer, int kv_type);

// The same for n_seq sequences (n_seq <= 1 is kv_init).
bool kv_init_batched(KvCache& cache, ggml_backend* backend, int32_t n_ctx, int64_t row_a, int64_t row_b,
                     int32_t n_layer, int32_t n_seq, int kv_type);

// Grows a single cache to n_ctx positions, keeping its first n_filled positions of every layer.
// True only when it grew; tensors change, so graphs that refer to them must be rebuilt.
bool kv_reserve(KvCache& cache, ggml_backend* backend, int32_t n_ctx, int64_t row_a, int64_t row_b,
                int32_t n_layer);

// Fills t_chunk rows of max_n_kv F16 values (stored as ggml_fp16_t bits): row i holds 0 in
// columns 0 .. n_past + i and minus infinity beyond. False on a bad geometry.
bool prefill_mask(uint16_t* mask, int32_t max_n_kv, int32_t t_chunk, int32_t n_past);

}  // namespace causal_lm
}  // namespace zelcor
