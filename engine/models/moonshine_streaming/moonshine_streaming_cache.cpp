#include "models/moonshine_streaming/moonshine_streaming_cache.h"

#include <algorithm>

namespace zelcor::moonshine_streaming {

ggml_type cache_type(int32_t session_kv_type) { return session_kv_type == 2 ? GGML_TYPE_F16 : GGML_TYPE_F32; }

int32_t cache_positions(const MoonshineStreamingHParams& hp, int32_t batch) {
  return batch > 1 ? std::min(hp.max_position_embeddings, kBatchedCachePositions)
                   : hp.max_position_embeddings;
}

bool init_cache(EncDecKvCache& cache, ggml_backend_t backend, const MoonshineStreamingHParams& hp,
                int32_t T_enc, int32_t batch, ggml_type type) {
  return kv_cache_init_batched(cache, backend, cache_positions(hp, batch), T_enc, hp.dec_d_model,
                               hp.dec_n_layers, batch, type, "moonshine_streaming");
}

}  // namespace zelcor::moonshine_streaming
