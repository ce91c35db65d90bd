#pragma once

#include "core/blocks/conformer_params.h"

namespace zelcor {

// One conformer layer: half-step feed-forward, relative-position self-attention (offline, or over
// an attention-input cache or key-value caches), the convolution module, a second half-step
// feed-forward and the output norm, each sub-layer pre-normed and added back.
// x [D, T, B] -> [D, T, B]; null when the position embeddings do not fit. Next caches are copied
// to the *_cache_out tensors inside o.cache_graph.
ggml_tensor* conformer_layer(ggml_context* ctx, ggml_tensor* x, ggml_tensor* pos_emb,
                             const ConformerWeights& w, const ConformerOptions& o, const ConformerTaps* taps);

}  // namespace zelcor
