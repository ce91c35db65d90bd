#pragma once

#include <cstdint>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/encdec/enc_dec_kv_cache.h"
#include "models/moonshine_streaming/moonshine_streaming_hparams.h"

namespace zelcor::moonshine_streaming {

inline constexpr int32_t kBatchedCachePositions = 2048;

// The cache element type of a session KV type: F16 for 2, F32 for every other value.
ggml_type cache_type(int32_t session_kv_type);

// Self-attention positions of a cache: the decoder's positions, at most 2048 in the batched layout
// (batch above 1).
int32_t cache_positions(const MoonshineStreamingHParams& hp, int32_t batch);

// Allocates the cache for `batch` utterances of up to T_enc frames on `backend`, zeroed, with the
// positions of cache_positions: true on success; false with the reason logged and nothing left.
bool init_cache(EncDecKvCache& cache, ggml_backend_t backend, const MoonshineStreamingHParams& hp,
                int32_t T_enc, int32_t batch, ggml_type type);

}  // namespace zelcor::moonshine_streaming
