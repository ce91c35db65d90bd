#pragma once

#include <cstdint>
#include <vector>

#include "core/lm/kv_cache.h"
#include "models/voxtral_realtime/voxtral_realtime_hparams.h"
#include "models/voxtral_realtime/voxtral_realtime_weights.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

// The causal audio encoder: a stem of two kernel-3 convolutions padded on the left only (stride 1,
// then 2, GELU), pre-norm layers with rotary sliding-window attention and a SwiGLU feed-forward, a
// final RMS norm and the stacked-frame projector into the decoder's width. Built whole (one clip or
// a zero-padded batch) or in the stream's pieces: the stem over new mel frames with its two
// convolution caches, and the layers over new encoder frames against a cache of earlier keys and
// values. Every builder logs a refusal and returns a record with a null graph.
namespace zelcor::voxtral_realtime {

// Inputs "enc.mel.in" F32 [mels, T] (frame-major), "enc.positions" I32 [T_enc], "enc.attn_mask" F16
// [T_enc, T_enc]; output "proj.out" [hidden, n_tok]. The stem's, every layer's and the final norm's
// outputs are kept as taps while dumping.
struct EncoderGraph {
  ggml_tensor* mel_in = nullptr;
  ggml_tensor* positions = nullptr;
  ggml_tensor* mask = nullptr;
  ggml_tensor* proj_out = nullptr;
  ggml_tensor* embedder_out = nullptr;  // "enc.embedder.out" [d, T_enc]
  std::vector<ggml_tensor*> blocks;     // "enc.block.<i>.out"
  ggml_tensor* enc_out = nullptr;       // "enc.out" [d, T_enc]
  int32_t t_enc = 0;
  int32_t n_tok = 0;
  ggml_cgraph* graph = nullptr;
};

// T > 4 mel frames giving at least one audio token.
EncoderGraph build_encoder_graph(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                                 const VoxtralRealtimeHparams& hp, int32_t n_mel_frames, bool flash);

// B items of T frames each (shorter ones zero-padded at the end): inputs "enc.mel.in.batched" F32
// [mels, T, B], "enc.positions.batched" I32 [T_enc], "enc.attn_mask.batched" F16 [T_enc, T_enc],
// shared by the items; output "proj.out.batched" [hidden, n_tok, B].
struct BatchedEncoderGraph {
  ggml_tensor* mel_in = nullptr;
  ggml_tensor* positions = nullptr;
  ggml_tensor* mask = nullptr;
  ggml_tensor* proj_out = nullptr;
  int32_t t_enc = 0;
  int32_t n_tok = 0;
  int32_t n_batch = 0;
  ggml_cgraph* graph = nullptr;
};

BatchedEncoderGraph build_encoder_graph_batched(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                                                const VoxtralRealtimeHparams& hp, int32_t n_mel_frames,
                                                int32_t n_batch, bool flash);

// The stem over n new mel frames (even, at least 2): inputs "enc.mel.chunk.in" F32 [mels, n],
// "enc.conv0.cache" F32 [mels, 2] (the two mel frames before them, older first) and
// "enc.conv1.cache" F32 [d, 1] (the first convolution's frame before them); outputs
// "enc.embedder.chunk.out" [d, n / 2] and "enc.conv1.cache.next" [d, 1]. Zero caches stand for the
// whole clip's left padding, so chunk after chunk gives the whole clip's stem frames.
struct EmbedderChunkGraph {
  ggml_tensor* mel_in = nullptr;
  ggml_tensor* conv0_cache = nullptr;
  ggml_tensor* conv1_cache = nullptr;
  ggml_tensor* out = nullptr;
  ggml_tensor* conv1_next = nullptr;
  int32_t n_out = 0;
  ggml_cgraph* graph = nullptr;
};

EmbedderChunkGraph build_embedder_chunk_graph(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                                              const VoxtralRealtimeHparams& hp, int32_t n_new_mel);

// The layers and the projector over n new encoder frames (a whole number of audio tokens). Each
// layer writes the new frames' rotated keys and their values into cache slots write_slot ..
// write_slot + n - 1 and attends over slots read_start .. read_start + read_len - 1. Inputs
// "enc.chunk.embed_in" F32 [d, n], "enc.chunk.positions" I32 [n], "enc.chunk.mask" F16
// [read_len, n]; outputs "enc.chunk.proj_out" [hidden, n / ds] and "enc.chunk.enc_out" [d, n].
struct EncoderChunkGraph {
  ggml_tensor* embed_in = nullptr;
  ggml_tensor* positions = nullptr;
  ggml_tensor* mask = nullptr;
  ggml_tensor* proj_out = nullptr;
  ggml_tensor* enc_out = nullptr;
  int32_t n_new = 0;
  int32_t read_len = 0;
  int32_t n_tok = 0;
  ggml_cgraph* graph = nullptr;
};

EncoderChunkGraph build_encoder_chunk_graph(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                                            const VoxtralRealtimeHparams& hp, const KvCache& cache,
                                            int32_t n_new, int32_t write_slot, int32_t read_start,
                                            int32_t read_len, bool flash);

// The whole clip's attention mask, F16 bits: row i (query) open at columns j <= i with i - j < window.
std::vector<uint16_t> sliding_window_mask(int32_t t_enc, int32_t window);

}  // namespace zelcor::voxtral_realtime
