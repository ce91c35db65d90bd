#pragma once

#include <cstdint>
#include <vector>

#include <ggml.h>

#include "models/parakeet/parakeet_encoder.h"
#include "models/parakeet/stream/stream_state.h"

// The encoder graph of one chunk of a cache-aware stream: causal subsampling of the chunk's mel
// frames, its first pre-encoded frames dropped, then every conformer layer attending over its
// cached frames and the chunk, and its convolution continuing from the cached frames.
namespace zelcor::parakeet {

struct StreamEncoderGraph {
  ggml_tensor* mel_in = nullptr;        // "stream.mel.in" [P, n_mels]
  ggml_tensor* pos_emb = nullptr;       // "stream.pos_emb.in" [D, e + 2d - 1]; null when memoised
  ggml_tensor* chunked_mask = nullptr;  // "stream.attn.chunked_mask.in" [e + d, d]
  ggml_tensor* prompt_one_hot = nullptr;  // "prompt.one_hot.in" [P, d, 1], with prompts
  SpeakerMaskInputs masks;                // "stream.spk_mask.in", "stream.bg_mask.in" [1, d], supervised
  std::vector<ggml_tensor*> time_out;     // "stream.cache_tm_out.%d" [k_t, D]
  std::vector<ggml_tensor*> channel_out;  // "stream.cache_ch_out.%d" [D, e] (channel mode)
  std::vector<ggml_tensor*> key_out;      // "stream.cache_k_out.%d" [D, e] (key/value mode)
  std::vector<ggml_tensor*> value_out;    // "stream.cache_v_out.%d"
  ggml_tensor* out = nullptr;             // the chunk's encoder frames [D, d]
  ggml_cgraph* graph = nullptr;
  int32_t frames = 0;     // d
  int32_t cache_len = 0;  // e
  int32_t pos_len = 0;    // rows of the position table the layers use
};

struct StreamChunkRequest {
  int32_t mel_frames = 0;  // P
  int32_t drop = 0;        // pre-encoded frames dropped
  bool kv_caching = true;  // cache keys and values, else the layers' normalised inputs
  int32_t kv_type = 0;
  const char* backend_name = nullptr;
  bool supervised = false;  // the speaker kernels read the stream masks
};

// Builds the chunk's graph in a no-allocation context over the session's caches and position
// memo (used when it holds e + 2d - 1 rows). Refuses (logged; out or graph null) a null context
// or no frames, a subsampling factor other than 8, a style other than chunked_limited, cache lists
// not sized to the layers, and a drop that leaves no frame.
StreamEncoderGraph build_stream_encoder_graph(ggml_context* ctx, const ParakeetWeights& w, const ParakeetHParams& hp,
                                              const StreamCaches& caches, const PositionMemo& memo,
                                              const StreamChunkRequest& r);

// The chunk's attention mask [e + d keys, d queries] (keys fastest): query q sits at position
// e + q in chunk I = (e + q) / W, W = right + 1, M = left / W; key u is allowed (0) when
// u >= t_cache - fill and max(I - M, 0) W <= u < (I + 1) W, else -inf; all -inf for right < 0.
std::vector<float> stream_chunked_mask(int32_t frames, int32_t cache_len, int32_t t_cache, int32_t fill,
                                       int32_t left, int32_t right);

}  // namespace zelcor::parakeet
