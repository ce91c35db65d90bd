#pragma once

#include <cstdint>
#include <vector>

#include "models/voxtral/voxtral_hparams.h"
#include "models/voxtral/voxtral_weights.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

// The graphs that turn chunks of 2 x max_source_positions log-mel frames into audio embeddings in the
// decoder's space: the encoder, then the projector, which stacks downsample_factor consecutive
// encoder frames into one vector and maps it through two matrices. A builder that refuses logs one
// message and returns a record without tensors or graph.
namespace zelcor::voxtral {

inline constexpr size_t kEncoderNodes = 8192;

struct VoxtralEncoderGraph {
  ggml_tensor* mel_in = nullptr;     // "enc.mel.in" F32 [num_mel_bins, n_mel_frames], frame after frame
  ggml_tensor* out = nullptr;        // "proj.out" F32 [hidden_size, max_source_positions / downsample]
  ggml_tensor* enc_out = nullptr;    // "enc.out" F32 [d_model, max_source_positions]
  std::vector<ggml_tensor*> blocks;  // "enc.block.%d.out" F32 [d_model, max_source_positions]
  ggml_cgraph* graph = nullptr;      // null, with the tensors set, when it cannot be made
};

struct VoxtralBatchedEncoderGraph {
  ggml_tensor* mel_in = nullptr;  // "enc.mel.in.batched" F32 [num_mel_bins, n_mel_frames, n_chunks]
  ggml_tensor* out = nullptr;     // "proj.out.batched" F32 [hidden_size, tokens per chunk, n_chunks]
  ggml_cgraph* graph = nullptr;
};

// One chunk of n_mel_frames frames (positive, even, twice max_source_positions).
VoxtralEncoderGraph build_encoder_graph(ggml_context* ctx, const VoxtralWeights& w, const VoxtralHparams& hp,
                                        int32_t n_mel_frames, bool use_flash);

// n_chunks chunks of n_mel_frames frames each in one graph; flash attention only.
VoxtralBatchedEncoderGraph build_encoder_graph_batched(ggml_context* ctx, const VoxtralWeights& w,
                                                       const VoxtralHparams& hp, int32_t n_mel_frames,
                                                       int32_t n_chunks, bool use_flash);

}  // namespace zelcor::voxtral
