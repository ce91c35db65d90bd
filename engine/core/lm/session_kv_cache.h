#pragma once

#include <cstdint>

#include "core/lm/decoder_weights.h"
#include "core/lm/kv_cache.h"

struct ggml_backend;

namespace zelcor {

// kv_init's cache type for a session's kv_cache_type: 0 (F32) when the session asks for 1, else 1 (F16).
int decoder_kv_type(int32_t session_kv_cache_type);

// A new session's single-sequence cache of n_ctx positions for a decoder of `shape`, F32 when the
// session asks for kv_cache_type 1, F16 otherwise: 0, or 7 logged as "<caller> init_context: KV
// cache allocation failed (...) — out of memory.".
int init_session_kv_cache(KvCache& kv, ggml_backend* backend, int32_t n_ctx, const DecoderShape& shape,
                          int kv_cache_type, const char* caller);

}  // namespace zelcor
