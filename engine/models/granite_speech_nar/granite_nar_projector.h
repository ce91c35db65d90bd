#pragma once

#include <cstdint>

#include "models/granite_speech_nar/granite_nar_hparams.h"
#include "models/granite_speech_nar/granite_nar_weights.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

namespace zelcor::granite_nar {

struct GraniteNarProjectorGraph {
  ggml_tensor* enc_in = nullptr;      // "proj.enc_in" [encoder_dim x captures, T]
  ggml_tensor* pad_zero = nullptr;    // "proj.t_pad_zero" [P, padding], when T is not a whole of windows
  ggml_tensor* out = nullptr;         // "proj.out" [llm_dim, windows x Q], window after window
  ggml_tensor* qformer_out = nullptr;  // "proj.qformer.out" [P, Q, windows]
  ggml_cgraph* graph = nullptr;
  int32_t n_windows = 0;
  int32_t n_tokens = 0;  // n_windows x Q
  int32_t padding = 0;   // frames added to fill the last window
};

// The windowed query projector over the encoder's captures of T frames: per window of block_size
// frames, Q = block_size / downsample_rate queries (each the mean of downsample_rate frames plus a
// learned query) read the window's frames through pre-norm cross-attention layers. A record without
// graph when the projector width does not split into its heads or the graph cannot be made (logged).
GraniteNarProjectorGraph build_projector_graph(ggml_context* ctx, const GraniteNarWeights& w,
                                               const GraniteNarHparams& hp, int64_t T);

}  // namespace zelcor::granite_nar
