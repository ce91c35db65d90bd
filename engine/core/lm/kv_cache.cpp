#include "core/lm/kv_cache.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "zelcor.h"

namespace zelcor {

void KvCache::release() {
  if (buffer != nullptr) ggml_backend_buffer_free(buffer);
  if (ctx != nullptr) ggml_free(ctx);
  k = nullptr;
  v = nullptr;
  ctx = nullptr;
  buffer = nullptr;
  n_ctx = 0;
  n_filled = 0;
  n_aux = 0;
  n_seq = 0;
  row = 0;
  n_layer = 0;
}

int32_t round_kv_capacity(int32_t needed, int32_t limit) {
  if (limit <= 0) return 0;
  int64_t size = 0;
  if (needed > 4096) {
    size = (static_cast<int64_t>(needed) + 4095) / 4096 * 4096;
  } else {
    size = needed <= 1024 ? 1024 : needed <= 2048 ? 2048 : 4096;
  }
  return static_cast<int32_t>(std::min<int64_t>(size, limit));
}

int32_t prefill_chunk_size() {
  constexpr int32_t kDefault = 2048;
  constexpr int32_t kMax = 32768;
  const std::optional<std::string> value = getenv_nonempty("ZELCOR_PREFILL_CHUNK");
  if (!value) return kDefault;
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(value->c_str(), &end, 10);
  if (end != value->c_str() && errno == 0 && parsed >= 1 && parsed <= kMax)
    return static_cast<int32_t>(parsed);
  log_printf(ZELCOR_LOG_WARN, "ZELCOR_PREFILL_CHUNK=%s out of range (1..%d) — using %d", value->c_str(), kMax,
             kDefault);
  return kDefault;
}

namespace causal_lm {
namespace {

bool allocate(KvCache& cache, ggml_backend* backend, int32_t n_ctx, int64_t row, int32_t n_layer,
              int32_t n_seq, int kv_type, const char* prefix, const char* k_name, const char* v_name) {
  if (kv_type != GGML_TYPE_F32 && kv_type != GGML_TYPE_F16) {
    log_printf(ZELCOR_LOG_ERROR, "%s unsupported kv_type=%d", prefix, kv_type);
    return false;
  }
  ggml_init_params params{2 * ggml_tensor_overhead() + 256, nullptr, true};
  ggml_context* ctx = ggml_init(params);
  if (ctx == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s ggml_init failed", prefix);
    return false;
  }
  const int64_t elements = static_cast<int64_t>(n_ctx) * row * n_layer * n_seq;
  ggml_tensor* k = ggml_new_tensor_1d(ctx, static_cast<ggml_type>(kv_type), elements);
  ggml_tensor* v = ggml_new_tensor_1d(ctx, static_cast<ggml_type>(kv_type), elements);
  ggml_set_name(k, k_name);
  ggml_set_name(v, v_name);
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
  if (buffer == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s buffer alloc failed", prefix);
    ggml_free(ctx);
    return false;
  }
  ggml_backend_buffer_clear(buffer, 0);
  // A cache made for another size is replaced, never reused.
  cache.release();
  cache.k = k;
  cache.v = v;
  cache.ctx = ctx;
  cache.buffer = buffer;
  cache.n_ctx = n_ctx;
  cache.n_seq = n_seq;
  cache.row = row;
  cache.n_layer = n_layer;
  return true;
}

}  // namespace

bool kv_init(KvCache& cache, ggml_backend* backend, int32_t n_ctx, int64_t row_a, int64_t row_b,
             int32_t n_layer, int kv_type) {
  return allocate(cache, backend, n_ctx, row_a * row_b, n_layer, 1, kv_type,
                  "causal_lm kv_init:", "kv_self_k", "kv_self_v");
}

bool kv_init_batched(KvCache& cache, ggml_backend* backend, int32_t n_ctx, int64_t row_a, int64_t row_b,
                     int32_t n_layer, int32_t n_seq, int kv_type) {
  if (n_seq <= 1) return kv_init(cache, backend, n_ctx, row_a, row_b, n_layer, kv_type);
  return allocate(cache, backend, n_ctx, row_a * row_b, n_layer, n_seq, kv_type,
                  "causal_lm kv_init_batched:", "kv_self_k_batched", "kv_self_v_batched");
}

bool kv_reserve(KvCache& cache, ggml_backend* backend, int32_t n_ctx, int64_t row_a, int64_t row_b,
                int32_t n_layer) {
  if (cache.k == nullptr || cache.v == nullptr || cache.n_seq != 1 || cache.n_ctx >= n_ctx) return false;
  const int64_t row = row_a * row_b;
  // Copying with another geometry would read past the old tensors.
  if (row != cache.row || n_layer != cache.n_layer) {
    log_printf(ZELCOR_LOG_ERROR,
               "causal_lm kv_reserve: geometry differs from the cache (row %lld vs %lld, layers %d vs %d)",
               static_cast<long long>(row), static_cast<long long>(cache.row), n_layer, cache.n_layer);
    return false;
  }
  KvCache grown;
  if (!kv_init(grown, backend, n_ctx, row_a, row_b, n_layer, cache.k->type)) return false;
  const int64_t keep = std::clamp<int64_t>(cache.n_filled, 0, cache.n_ctx);
  const size_t element = ggml_type_size(cache.k->type);
  const size_t bytes = static_cast<size_t>(keep * row) * element;
  std::vector<uint8_t> staging(bytes);
  if (bytes > 0) {
    for (int32_t l = 0; l < n_layer; ++l) {
      const size_t from = static_cast<size_t>(l * static_cast<int64_t>(cache.n_ctx) * row) * element;
      const size_t to = static_cast<size_t>(l * static_cast<int64_t>(n_ctx) * row) * element;
      ggml_backend_tensor_get(cache.k, staging.data(), from, bytes);
      ggml_backend_tensor_set(grown.k, staging.data(), to, bytes);
      ggml_backend_tensor_get(cache.v, staging.data(), from, bytes);
      ggml_backend_tensor_set(grown.v, staging.data(), to, bytes);
    }
  }
  grown.n_filled = cache.n_filled;
  grown.n_aux = cache.n_aux;
  cache.release();
  cache = grown;
  return true;
}

bool prefill_mask(uint16_t* mask, int32_t max_n_kv, int32_t t_chunk, int32_t n_past) {
  if (mask == nullptr || max_n_kv <= 0 || t_chunk <= 0 || n_past < 0 ||
      static_cast<int64_t>(max_n_kv) < static_cast<int64_t>(t_chunk) + n_past) {
    log_printf(ZELCOR_LOG_ERROR, "causal_lm prefill mask: bad geometry (max_n_kv=%d T_chunk=%d n_past=%d)",
               max_n_kv, t_chunk, n_past);
    return false;
  }
  const ggml_fp16_t zero = ggml_fp32_to_fp16(0.0f);
  const ggml_fp16_t hidden = ggml_fp32_to_fp16(-INFINITY);
  for (int32_t i = 0; i < t_chunk; ++i) {
    uint16_t* row = mask + static_cast<size_t>(i) * max_n_kv;
    for (int32_t j = 0; j < max_n_kv; ++j) row[j] = j <= n_past + i ? zero : hidden;
  }
  return true;
}

}  // namespace causal_lm
}  // namespace zelcor
