#pragma once

#include <cstddef>
#include <cstdint>

#include "models/moss/moss_hparams.h"
#include "models/moss/moss_weights.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

// The graphs that turn one chunk of log-mel features into encoder frames, and encoder frames into
// audio embeddings in the decoder's space: the adaptor joins audio_merge_size consecutive frames
// into one vector and maps it through two layers and a layer norm. A builder that refuses logs one
// message and returns a record without a graph.
namespace zelcor::moss {

inline constexpr size_t kEncoderNodes = 8192;
inline constexpr size_t kAdaptorNodes = 2048;

struct MossEncoderGraph {
  ggml_tensor* mel_in = nullptr;       // "enc.mel.in" F32 [n_mel_frames, num_mel_bins], band after band
  ggml_tensor* out = nullptr;          // "enc.ln_post.out" F32 [d_model, n_mel_frames / 2]
  ggml_tensor* pos_add = nullptr;      // "enc.pos_add.out"
  ggml_tensor* block_first = nullptr;  // "enc.block.0.out"
  ggml_tensor* block_last = nullptr;   // "enc.block.<n_layers - 1>.out"; null with one layer
  ggml_tensor* final_norm = nullptr;   // the output
  ggml_cgraph* graph = nullptr;
};

struct MossAdaptorGraph {
  ggml_tensor* merge_in = nullptr;  // "enc.merge.in" F32 [d_model, kept frames]
  ggml_tensor* out = nullptr;       // "enc.adaptor.out" F32 [hidden, kept frames / merge]
  ggml_tensor* merged = nullptr;    // "enc.merge.out" [merge x d_model, tokens]
  ggml_tensor* adapted = nullptr;   // the output
  ggml_cgraph* graph = nullptr;
  int32_t n_tokens = 0;
};

// The audio tokens that cover `samples` real samples: one per 2 x hop_length x merge samples, the
// last one partly; 0 for no samples or a degenerate geometry.
int32_t chunk_token_count(int64_t samples, const MossHparams& hp);

// One chunk of n_mel_frames frames: positive, even, and at most 2 x max_source_positions.
MossEncoderGraph build_encoder_graph(ggml_context* ctx, const MossWeights& w, const MossHparams& hp,
                                     int32_t n_mel_frames, bool use_flash);

// The adaptor over n_frames encoder frames, a positive multiple of audio_merge_size.
MossAdaptorGraph build_adaptor_graph(ggml_context* ctx, const MossWeights& w, const MossHparams& hp,
                                     int32_t n_frames);

}  // namespace zelcor::moss
