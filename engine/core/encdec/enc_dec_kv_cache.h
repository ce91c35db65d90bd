#pragma once

#include <cstdint>

#include <ggml-backend.h>
#include <ggml.h>

// The self- and cross-attention key/value cache of an encoder-decoder session, in the single
// layout (batch 1) or the batched one. Self rows of d values: layer l, position p of utterance b
// sits at row (l * B + b) * n_ctx + p. The cross tensors hold each layer's T_enc frames head by
// head (cross_heads_view), and have room for cross_capacity >= T_enc frames.
namespace zelcor {

struct EncDecKvCache {
  ggml_context* ctx = nullptr;  // the four tensor headers
  ggml_backend_buffer_t buffer = nullptr;
  ggml_tensor* self_k = nullptr;  // "kv_self_k"
  ggml_tensor* self_v = nullptr;  // "kv_self_v"
  ggml_tensor* cross_k = nullptr;  // "kv_cross_k"
  ggml_tensor* cross_v = nullptr;  // "kv_cross_v"
  int32_t n_ctx = 0;
  int32_t n_past = 0;
  int32_t T_enc = 0;
  int32_t cross_capacity = 0;
  int32_t batch = 1;
  int32_t d = 0;
  int32_t n_layers = 0;
  bool cross_ready = false;

  EncDecKvCache() = default;
  EncDecKvCache(const EncDecKvCache&) = delete;
  EncDecKvCache& operator=(const EncDecKvCache&) = delete;
  ~EncDecKvCache();

  bool allocated() const { return buffer != nullptr; }
  ggml_type type() const { return self_k != nullptr ? self_k->type : GGML_TYPE_COUNT; }
};

// The cache element type of a session KV type: 1 F32, every other value F16.
ggml_type enc_dec_kv_type(int32_t session_kv_type);

// Allocates the single layout on `backend`, zeroed: true on success, with the size logged at level
// 1 ("<arch> kv_cache: allocated ..."); false with the reason logged and nothing left allocated.
// Any earlier allocation is released first.
bool kv_cache_init(EncDecKvCache& cache, ggml_backend_t backend, int32_t n_ctx, int32_t T_enc, int32_t d,
                   int32_t n_layers, ggml_type type, const char* arch);

// kv_cache_init with room for max(T_enc, cross_capacity) cross frames.
bool kv_cache_init_reserving(EncDecKvCache& cache, ggml_backend_t backend, int32_t n_ctx, int32_t T_enc,
                             int32_t cross_capacity, int32_t d, int32_t n_layers, ggml_type type, const char* arch);

// The batched layout for `batch` utterances; batch <= 1 gives the single layout. Logs nothing
// but a refused type.
bool kv_cache_init_batched(EncDecKvCache& cache, ggml_backend_t backend, int32_t n_ctx, int32_t T_enc, int32_t d,
                           int32_t n_layers, int32_t batch, ggml_type type, const char* arch);

// Layer `layer`'s cross keys or values of `cache_tensor` (cross_k or cross_v) as [hd, T_enc, H, B]:
// one head's frames lie one after another, so that one query's attention reads each head's keys and
// values as one run of memory rather than hd values of every frame's row.
ggml_tensor* cross_heads_view(ggml_context* ctx, ggml_tensor* cache_tensor, int64_t hd, int64_t heads, int32_t layer,
                              int64_t t_enc, int64_t batch);

// Copies `rows` [hd * heads, T_enc, B] (frames of all heads, contiguous) into layer `layer` of
// `cache_tensor` in the layout of cross_heads_view; the copy's node.
ggml_tensor* store_cross_rows(ggml_context* ctx, ggml_tensor* rows, ggml_tensor* cache_tensor, int64_t heads,
                              int32_t layer);

// Frees the storage and resets every field.
void kv_cache_free(EncDecKvCache& cache);

// Zeroes the storage and forgets what it held (n_past 0, cross not ready).
void kv_cache_clear(EncDecKvCache& cache);

}  // namespace zelcor
