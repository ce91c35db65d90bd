#include "core/encdec/enc_dec_kv_cache.h"

#include <algorithm>

#include "core/api/log.h"
#include "core/backend/guarded_free.h"
#include "zelcor.h"

namespace zelcor {
namespace {

bool allocate(EncDecKvCache& cache, ggml_backend_t backend, int32_t n_ctx, int32_t T_enc, int32_t cross_capacity,
              int32_t d, int32_t n_layers, int32_t batch, ggml_type type, const char* arch, bool verbose) {
  kv_cache_free(cache);
  ggml_init_params init{4 * ggml_tensor_overhead() + 256, nullptr, true};
  cache.ctx = ggml_init(init);
  if (cache.ctx == nullptr) {
    if (verbose) log_printf(ZELCOR_LOG_ERROR, "%s kv_cache: ggml_init failed", arch);
    return false;
  }
  const int64_t self_n = int64_t{n_layers} * d * n_ctx * batch;
  const int64_t cross_n = int64_t{n_layers} * d * cross_capacity * batch;
  cache.self_k = ggml_set_name(ggml_new_tensor_1d(cache.ctx, type, self_n), "kv_self_k");
  cache.self_v = ggml_set_name(ggml_new_tensor_1d(cache.ctx, type, self_n), "kv_self_v");
  cache.cross_k = ggml_set_name(ggml_new_tensor_1d(cache.ctx, type, cross_n), "kv_cross_k");
  cache.cross_v = ggml_set_name(ggml_new_tensor_1d(cache.ctx, type, cross_n), "kv_cross_v");
  cache.buffer = ggml_backend_alloc_ctx_tensors(cache.ctx, backend);
  if (cache.buffer == nullptr) {
    if (verbose) log_printf(ZELCOR_LOG_ERROR, "%s kv_cache: buffer alloc failed", arch);
    kv_cache_free(cache);
    return false;
  }
  ggml_backend_buffer_clear(cache.buffer, 0);
  cache.n_ctx = n_ctx;
  cache.T_enc = T_enc;
  cache.cross_capacity = cross_capacity;
  cache.batch = batch;
  cache.d = d;
  cache.n_layers = n_layers;
  cache.n_past = 0;
  cache.cross_ready = false;
  return true;
}

bool supported(ggml_type type) { return type == GGML_TYPE_F32 || type == GGML_TYPE_F16; }

}  // namespace

EncDecKvCache::~EncDecKvCache() { kv_cache_free(*this); }

ggml_type enc_dec_kv_type(int32_t session_kv_type) {
  return session_kv_type == 1 ? GGML_TYPE_F32 : GGML_TYPE_F16;
}

bool kv_cache_init(EncDecKvCache& cache, ggml_backend_t backend, int32_t n_ctx, int32_t T_enc, int32_t d,
                   int32_t n_layers, ggml_type type, const char* arch) {
  return kv_cache_init_reserving(cache, backend, n_ctx, T_enc, T_enc, d, n_layers, type, arch);
}

bool kv_cache_init_reserving(EncDecKvCache& cache, ggml_backend_t backend, int32_t n_ctx, int32_t T_enc,
                             int32_t cross_capacity, int32_t d, int32_t n_layers, ggml_type type, const char* arch) {
  if (!supported(type)) {
    log_printf(ZELCOR_LOG_ERROR, "%s kv_cache: unsupported kv_type=%d (only F16/F32)", arch, static_cast<int>(type));
    return false;
  }
  if (!allocate(cache, backend, n_ctx, T_enc, std::max(T_enc, cross_capacity), d, n_layers, 1, type, arch, true))
    return false;
  const double mb = static_cast<double>(2 * ggml_nbytes(cache.self_k) + 2 * ggml_nbytes(cache.cross_k)) / (1 << 20);
  log_printf(ZELCOR_LOG_INFO,
             "%s kv_cache: allocated %.1f MB (%s) (self: %d session x %d layers, cross: %d T_enc x %d layers)", arch,
             mb, ggml_type_name(type), n_ctx, n_layers, cache.cross_capacity, n_layers);
  return true;
}

bool kv_cache_init_batched(EncDecKvCache& cache, ggml_backend_t backend, int32_t n_ctx, int32_t T_enc, int32_t d,
                           int32_t n_layers, int32_t batch, ggml_type type, const char* arch) {
  if (batch <= 1) return kv_cache_init(cache, backend, n_ctx, T_enc, d, n_layers, type, arch);
  if (!supported(type)) {
    log_printf(ZELCOR_LOG_ERROR, "%s kv_cache(batched): unsupported kv_type", arch);
    return false;
  }
  return allocate(cache, backend, n_ctx, T_enc, T_enc, d, n_layers, batch, type, arch, false);
}

ggml_tensor* cross_heads_view(ggml_context* ctx, ggml_tensor* cache_tensor, int64_t hd, int64_t heads, int32_t layer,
                              int64_t t_enc, int64_t batch) {
  const size_t es = ggml_element_size(cache_tensor);
  const size_t head = static_cast<size_t>(hd * t_enc) * es;
  const size_t item = head * static_cast<size_t>(heads);
  return ggml_view_4d(ctx, cache_tensor, hd, t_enc, heads, batch, hd * es, head, item,
                      static_cast<size_t>(layer) * item * static_cast<size_t>(batch));
}

ggml_tensor* store_cross_rows(ggml_context* ctx, ggml_tensor* rows, ggml_tensor* cache_tensor, int64_t heads,
                              int32_t layer) {
  const int64_t hd = rows->ne[0] / heads, t_enc = rows->ne[1], batch = rows->ne[2];
  ggml_tensor* by_head = ggml_permute(ctx, ggml_reshape_4d(ctx, rows, hd, heads, t_enc, batch), 0, 2, 1, 3);
  return ggml_cpy(ctx, by_head, cross_heads_view(ctx, cache_tensor, hd, heads, layer, t_enc, batch));
}

void kv_cache_free(EncDecKvCache& cache) {
  guarded_buffer_free(cache.buffer);
  if (cache.ctx != nullptr) ggml_free(cache.ctx);
  cache.buffer = nullptr;
  cache.ctx = nullptr;
  cache.self_k = cache.self_v = cache.cross_k = cache.cross_v = nullptr;
  cache.n_ctx = cache.n_past = cache.T_enc = cache.cross_capacity = cache.d = cache.n_layers = 0;
  cache.batch = 1;
  cache.cross_ready = false;
}

void kv_cache_clear(EncDecKvCache& cache) {
  if (cache.buffer != nullptr) ggml_backend_buffer_clear(cache.buffer, 0);
  cache.n_past = 0;
  cache.cross_ready = false;
}

}  // namespace zelcor
