#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/encdec/enc_dec_decoder.h"
#include "core/encdec/enc_dec_kv_cache.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

// A stream's cross-attention keys and values in two graphs: the projection of newly adapted frames
// to host-readable keys and values, and the commit of every frame's keys and values into the cross
// cache in the layout of the single-utterance cross graph.
namespace zelcor::moonshine_streaming {

inline constexpr size_t kCrossProjNodes = 4096;
inline constexpr size_t kCrossCommitNodes = 4096;

struct CrossProjGraph {
  ggml_tensor* input = nullptr;      // "dec.encoder_in_adapted.proj" F32 [D, n]
  std::vector<ggml_tensor*> keys;    // "xkv.proj.k.<l>" F32 [D, n], outputs
  std::vector<ggml_tensor*> values;  // "xkv.proj.v.<l>" F32 [D, n], outputs
  ggml_cgraph* graph = nullptr;
};

struct CrossCommitGraph {
  std::vector<ggml_tensor*> keys;    // "xkv.commit.k_in.<l>" F32 [D, T_enc], inputs
  std::vector<ggml_tensor*> values;  // "xkv.commit.v_in.<l>" F32 [D, T_enc], inputs
  ggml_cgraph* graph = nullptr;
};

// Every layer's cross keys and values of n adapted frames. An empty record after a logged refusal.
CrossProjGraph build_cross_kv_proj_graph(ggml_context* ctx, const EncDecDecoder& dec, int32_t n_frames);

// Copies every layer's keys and values of T_enc frames into the cross cache (layer l at element
// l x D x T_enc). An empty record after a logged refusal: no context or frames, a cache without cross
// tensors, or one sized for another frame count, batch, width or depth.
CrossCommitGraph build_cross_kv_commit_graph(ggml_context* ctx, const EncDecDecoder& dec,
                                             const EncDecKvCache& cache, int32_t T_enc);

}  // namespace zelcor::moonshine_streaming
