#include "core/lm/session_kv_cache.h"

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor {

int decoder_kv_type(int32_t session_kv_cache_type) { return session_kv_cache_type == 1 ? 0 : 1; }

int init_session_kv_cache(KvCache& kv, ggml_backend* backend, int32_t n_ctx, const DecoderShape& shape,
                          int kv_cache_type, const char* caller) {
  if (causal_lm::kv_init(kv, backend, n_ctx, shape.head_dim, shape.n_kv_heads, shape.n_layers,
                         decoder_kv_type(kv_cache_type)))
    return ZELCOR_OK;
  log_printf(
      ZELCOR_LOG_ERROR,
      "%s init_context: KV cache allocation failed (n_ctx=%d, %d kv-heads x %d head-dim x %d layers) — out "
      "of memory.",
      caller, n_ctx, shape.n_kv_heads, shape.head_dim, shape.n_layers);
  return ZELCOR_ERR_OUT_OF_MEMORY;
}

}  // namespace zelcor
