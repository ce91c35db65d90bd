#pragma once

#include <cstdint>

#include <ggml-backend.h>
#include <ggml.h>

// The device buffers of a Whisper session: the last encoder output and the key/value cache.
namespace zelcor::whisper {

// The session's device copy of the last encoder output, "enc_out" F32 [d, T_enc].
struct EncOutBuffer {
  ggml_tensor* tensor = nullptr;
  ggml_context* ctx = nullptr;
  ggml_backend_buffer_t buffer = nullptr;
  int32_t d = 0;
  int32_t T_enc = 0;

  EncOutBuffer() = default;
  EncOutBuffer(const EncOutBuffer&) = delete;
  EncOutBuffer& operator=(const EncOutBuffer&) = delete;
  ~EncOutBuffer();
};

// Replaces the buffer with one for [d, T_enc] on `backend` (not cleared): false with the reason
// logged and the record left empty.
bool enc_out_init(EncOutBuffer& out, ggml_backend_t backend, int32_t d, int32_t T_enc);
void enc_out_free(EncOutBuffer& out);

// Self- and cross-attention keys and values. Rows of d values; in the single layout layer l holds
// n_ctx self rows and T_cross cross rows (T_enc rounded up to a multiple of 256, the padding rows
// zero and masked); in the batched layout utterance b of layer l holds rows
// ((l * B + b) * n_ctx + p) and ((l * B + b) * T_enc + t), T_cross = T_enc.
struct WhisperKvCache {
  ggml_context* ctx = nullptr;
  ggml_backend_buffer_t buffer = nullptr;
  ggml_tensor* self_k = nullptr;
  ggml_tensor* self_v = nullptr;
  ggml_tensor* cross_k = nullptr;
  ggml_tensor* cross_v = nullptr;
  int32_t n_ctx = 0;
  int32_t n_past = 0;
  int32_t T_enc = 0;
  int32_t T_cross = 0;
  int32_t batch = 1;
  bool cross_ready = false;

  WhisperKvCache() = default;
  WhisperKvCache(const WhisperKvCache&) = delete;
  WhisperKvCache& operator=(const WhisperKvCache&) = delete;
  ~WhisperKvCache();

  bool allocated() const { return buffer != nullptr; }
  ggml_type type() const { return self_k != nullptr ? self_k->type : GGML_TYPE_COUNT; }
};

inline constexpr int32_t kCrossPadding = 256;

// The single layout's cross length: T_enc rounded up to a multiple of 256.
int32_t padded_cross_length(int32_t T_enc);

// The single layout, zeroed; the cache must be empty. F32 or F16 only: false (logged) otherwise,
// before anything is allocated.
bool kv_cache_init(WhisperKvCache& cache, ggml_backend_t backend, int32_t n_ctx, int32_t T_enc, int32_t d,
                   int32_t n_layers, ggml_type type);

// The batched layout for `batch` utterances; batch <= 1 is kv_cache_init. Releases what the cache
// holds first.
bool kv_cache_init_batched(WhisperKvCache& cache, ggml_backend_t backend, int32_t n_ctx, int32_t T_enc, int32_t d,
                           int32_t n_layers, int32_t batch, ggml_type type);

void kv_cache_free(WhisperKvCache& cache);

// The cache element type of a session KV type: 1 F32, 2 F16, 0 F32 when the decoder's first
// self-attention query weight is F32, else F16.
ggml_type whisper_kv_type(int32_t session_kv_type, ggml_type first_query_weight_type);

}  // namespace zelcor::whisper
