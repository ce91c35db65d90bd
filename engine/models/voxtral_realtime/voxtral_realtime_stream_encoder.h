#pragma once

#include <cstdint>
#include <vector>

// The stream's incremental encoder: the stem over new mel frames with its convolution caches, and
// the layers over new stem frames against the encoder cache, which is compacted to its newest
// sliding window when a chunk would not fit.
namespace zelcor::voxtral_realtime {

struct VoxtralRealtimeModel;
struct VoxtralRealtimeSession;

// Encoder cache positions per layer, and the most stem frames one chunk encodes.
inline constexpr int32_t kEncoderCacheSlots = 1536;
inline constexpr int32_t kMaxEncoderChunk = 512;

// The largest encoder window the cache serves: compaction keeps the window and must leave room for
// a whole chunk.
inline constexpr int32_t kMaxEncoderWindow = kEncoderCacheSlots - kMaxEncoderChunk;

// A fresh encoder: the cache made anew (F32, zeroed), zero convolution caches and counters. 0, or 7
// with "voxtral_realtime stream_begin: encoder KV cache allocation failed — out of memory.".
int reset_stream_encoder(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model);

// The stem over n new mel frames (frame-major, n even): appends n / 2 stem frames of d_model values
// to `stem` and moves both convolution caches on. 0, or 7, 4, 8 as the graph run gives them.
int embed_mel_frames(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, const float* frames,
                     int32_t n, std::vector<float>& stem, int64_t* compute_us = nullptr);

// The layers and the projector over n stem frames (a whole number of audio tokens), in chunks of at
// most kMaxEncoderChunk: appends the audio tokens to the stream's audio_embeds and counts them. The
// abort callback is asked before each chunk (13). A failure ends the loop with its status; the
// chunks before it stay.
int encode_stem_frames(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, const float* stem,
                       int32_t n, int64_t* compute_us = nullptr);

// Moves slots end - keep .. end - 1 of every layer's keys and values to slots 0 .. keep - 1.
void compact_encoder_cache(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, int32_t keep,
                           int32_t end);

}  // namespace zelcor::voxtral_realtime
