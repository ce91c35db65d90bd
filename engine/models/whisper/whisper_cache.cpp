#include "models/whisper/whisper_cache.h"

#include "core/api/log.h"
#include "core/backend/guarded_free.h"
#include "zelcor.h"

namespace zelcor::whisper {
namespace {

bool supported(ggml_type type) { return type == GGML_TYPE_F32 || type == GGML_TYPE_F16; }

bool allocate(WhisperKvCache& cache, ggml_backend_t backend, int32_t n_ctx, int32_t T_enc, int32_t T_cross,
              int32_t d, int32_t n_layers, int32_t batch, ggml_type type, const char* label) {
  ggml_init_params init{4 * ggml_tensor_overhead() + 256, nullptr, true};
  cache.ctx = ggml_init(init);
  if (cache.ctx == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "whisper %s: ggml_init failed", label);
    return false;
  }
  const bool batched = batch > 1;
  const int64_t self_n = int64_t{n_layers} * d * n_ctx * batch;
  const int64_t cross_n = int64_t{n_layers} * d * T_cross * batch;
  cache.self_k = ggml_set_name(ggml_new_tensor_1d(cache.ctx, type, self_n), batched ? "kv_self_k_b" : "kv_self_k");
  cache.self_v = ggml_set_name(ggml_new_tensor_1d(cache.ctx, type, self_n), batched ? "kv_self_v_b" : "kv_self_v");
  cache.cross_k =
      ggml_set_name(ggml_new_tensor_1d(cache.ctx, type, cross_n), batched ? "kv_cross_k_b" : "kv_cross_k");
  cache.cross_v =
      ggml_set_name(ggml_new_tensor_1d(cache.ctx, type, cross_n), batched ? "kv_cross_v_b" : "kv_cross_v");
  cache.buffer = ggml_backend_alloc_ctx_tensors(cache.ctx, backend);
  if (cache.buffer == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "whisper %s: buffer alloc failed", label);
    kv_cache_free(cache);
    return false;
  }
  ggml_backend_buffer_clear(cache.buffer, 0);
  cache.n_ctx = n_ctx;
  cache.T_enc = T_enc;
  cache.T_cross = T_cross;
  cache.batch = batch;
  cache.n_past = 0;
  cache.cross_ready = false;
  return true;
}

}  // namespace

EncOutBuffer::~EncOutBuffer() { enc_out_free(*this); }

void enc_out_free(EncOutBuffer& out) {
  guarded_buffer_free(out.buffer);
  if (out.ctx != nullptr) ggml_free(out.ctx);
  out.buffer = nullptr;
  out.ctx = nullptr;
  out.tensor = nullptr;
  out.d = out.T_enc = 0;
}

bool enc_out_init(EncOutBuffer& out, ggml_backend_t backend, int32_t d, int32_t T_enc) {
  enc_out_free(out);
  ggml_init_params init{ggml_tensor_overhead() + 256, nullptr, true};
  out.ctx = ggml_init(init);
  if (out.ctx == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "whisper enc_out: ggml_init failed");
    return false;
  }
  out.tensor = ggml_set_name(ggml_new_tensor_2d(out.ctx, GGML_TYPE_F32, d, T_enc), "enc_out");
  out.buffer = ggml_backend_alloc_ctx_tensors(out.ctx, backend);
  if (out.buffer == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "whisper enc_out: buffer alloc failed");
    enc_out_free(out);
    return false;
  }
  out.d = d;
  out.T_enc = T_enc;
  return true;
}

WhisperKvCache::~WhisperKvCache() { kv_cache_free(*this); }

int32_t padded_cross_length(int32_t T_enc) {
  return (T_enc + kCrossPadding - 1) / kCrossPadding * kCrossPadding;
}

bool kv_cache_init(WhisperKvCache& cache, ggml_backend_t backend, int32_t n_ctx, int32_t T_enc, int32_t d,
                   int32_t n_layers, ggml_type type) {
  if (!supported(type)) {
    log_printf(ZELCOR_LOG_ERROR, "whisper kv_cache: unsupported kv_type=%d (only F16/F32)", static_cast<int>(type));
    return false;
  }
  kv_cache_free(cache);
  return allocate(cache, backend, n_ctx, T_enc, padded_cross_length(T_enc), d, n_layers, 1, type, "kv_cache");
}

bool kv_cache_init_batched(WhisperKvCache& cache, ggml_backend_t backend, int32_t n_ctx, int32_t T_enc, int32_t d,
                           int32_t n_layers, int32_t batch, ggml_type type) {
  if (batch <= 1) return kv_cache_init(cache, backend, n_ctx, T_enc, d, n_layers, type);
  if (!supported(type)) {
    log_printf(ZELCOR_LOG_ERROR, "whisper kv_cache(batched): unsupported kv_type=%d", static_cast<int>(type));
    return false;
  }
  kv_cache_free(cache);
  return allocate(cache, backend, n_ctx, T_enc, T_enc, d, n_layers, batch, type, "kv_cache(batched)");
}

void kv_cache_free(WhisperKvCache& cache) {
  guarded_buffer_free(cache.buffer);
  if (cache.ctx != nullptr) ggml_free(cache.ctx);
  cache.buffer = nullptr;
  cache.ctx = nullptr;
  cache.self_k = cache.self_v = cache.cross_k = cache.cross_v = nullptr;
  cache.n_ctx = cache.n_past = cache.T_enc = cache.T_cross = 0;
  cache.batch = 1;
  cache.cross_ready = false;
}

ggml_type whisper_kv_type(int32_t session_kv_type, ggml_type first_query_weight_type) {
  if (session_kv_type == 1) return GGML_TYPE_F32;
  if (session_kv_type == 2) return GGML_TYPE_F16;
  return first_query_weight_type == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
}

}  // namespace zelcor::whisper
