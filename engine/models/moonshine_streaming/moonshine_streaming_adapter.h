#pragma once

#include <cstddef>
#include <cstdint>

#include "models/moonshine_streaming/moonshine_streaming_hparams.h"
#include "models/moonshine_streaming/moonshine_streaming_weights.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

namespace zelcor::moonshine_streaming {

inline constexpr size_t kAdapterNodes = 4096;

struct AdapterGraph {
  ggml_tensor* encoder_in = nullptr;  // "adapter.encoder_in" F32 [E, T]
  // "adapter.pos_ids" I32 [T]: the frames' absolute positions, each below max_position_embeddings
  // (rows of the position table); the caller fills them and keeps them in range.
  ggml_tensor* pos_ids = nullptr;
  ggml_tensor* output = nullptr;   // "adapter.out" F32 [D, T]
  ggml_tensor* pos_emb = nullptr;  // tap "adapter.pos_emb" [E, T]
  ggml_cgraph* graph = nullptr;
};

// Encoder frames plus their rows of the position table, projected to the decoder width when the file
// has the projection. An empty record after a logged refusal: no context, no frames, or E != D
// without a projection.
AdapterGraph build_adapter_graph(ggml_context* ctx, const MoonshineStreamingWeights& w,
                                 const MoonshineStreamingHParams& hp, int32_t n_frames);

}  // namespace zelcor::moonshine_streaming
