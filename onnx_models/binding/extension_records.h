#pragma once

// Extension records of the architectures' runs and streams. Each begins with the 16-byte header
// of size and four-letter tag; the init functions fill the engine's defaults, where -1 (or 0 for
// a preset) leaves the model's own choice. The engine's headers do not export these records yet,
// so their layouts are kept here, checked field by field.

#include <cstddef>
#include <cstdint>

#include "zelcor.h"

namespace quorvel::zelcor {

struct ParakeetStreamExt {
  ::zelcor_ext_header header;
  std::int32_t att_context_right;
  std::uint8_t reserved0[4];
};

struct ParakeetBufferedStreamExt {
  ::zelcor_ext_header header;
  std::int32_t left_ms;
  std::int32_t chunk_ms;
  std::int32_t right_ms;
  std::uint8_t reserved0[4];
};

struct MoonshineStreamingStreamExt {
  ::zelcor_ext_header header;
  std::int32_t min_decode_interval_ms;
  std::uint8_t reserved0[4];
};

struct VoxtralRealtimeStreamExt {
  ::zelcor_ext_header header;
  std::int32_t num_delay_tokens;
  std::int32_t min_decode_interval_ms;
};

struct SortformerStreamExt {
  ::zelcor_ext_header header;
  std::int32_t preset;  // 0 default, 1 very high, 2 high, 3 low latency
  std::uint8_t reserved0[4];
};

struct WhisperRunExt {
  ::zelcor_ext_header header;
  const char* initial_prompt;
  std::uint8_t reserved0[20];
  bool condition_on_prev_tokens;
  std::uint8_t reserved1[3];
  std::int32_t max_prev_context_tokens;
  float temperature;
  float temperature_inc;
  float compression_ratio_thold;
  float logprob_thold;
  float no_speech_thold;
  std::uint32_t seed;
  float max_initial_timestamp;
};

inline constexpr std::uint32_t kParakeetStreamTag = ZELCOR_EXT_TAG('P', 'K', 'S', 'T');
inline constexpr std::uint32_t kParakeetBufferedStreamTag = ZELCOR_EXT_TAG('P', 'K', 'B', 'S');
inline constexpr std::uint32_t kMoonshineStreamingStreamTag = ZELCOR_EXT_TAG('M', 'S', 'S', 'T');
inline constexpr std::uint32_t kVoxtralRealtimeStreamTag = ZELCOR_EXT_TAG('V', 'R', 'S', 'T');
inline constexpr std::uint32_t kSortformerStreamTag = ZELCOR_EXT_TAG('S', 'F', 'S', 'T');
inline constexpr std::uint32_t kWhisperRunTag = ZELCOR_EXT_TAG('W', 'H', 'R', 'N');

static_assert(sizeof(::zelcor_ext_header) == 16);
static_assert(sizeof(ParakeetStreamExt) == 24 && offsetof(ParakeetStreamExt, att_context_right) == 16);
static_assert(sizeof(ParakeetBufferedStreamExt) == 32 && offsetof(ParakeetBufferedStreamExt, left_ms) == 16 &&
              offsetof(ParakeetBufferedStreamExt, chunk_ms) == 20 && offsetof(ParakeetBufferedStreamExt, right_ms) == 24);
static_assert(sizeof(MoonshineStreamingStreamExt) == 24 &&
              offsetof(MoonshineStreamingStreamExt, min_decode_interval_ms) == 16);
static_assert(sizeof(VoxtralRealtimeStreamExt) == 24 && offsetof(VoxtralRealtimeStreamExt, num_delay_tokens) == 16 &&
              offsetof(VoxtralRealtimeStreamExt, min_decode_interval_ms) == 20);
static_assert(sizeof(SortformerStreamExt) == 24 && offsetof(SortformerStreamExt, preset) == 16);
static_assert(sizeof(WhisperRunExt) == 80 && offsetof(WhisperRunExt, initial_prompt) == 16 &&
              offsetof(WhisperRunExt, condition_on_prev_tokens) == 44 &&
              offsetof(WhisperRunExt, max_prev_context_tokens) == 48 && offsetof(WhisperRunExt, temperature) == 52 &&
              offsetof(WhisperRunExt, temperature_inc) == 56 && offsetof(WhisperRunExt, compression_ratio_thold) == 60 &&
              offsetof(WhisperRunExt, logprob_thold) == 64 && offsetof(WhisperRunExt, no_speech_thold) == 68 &&
              offsetof(WhisperRunExt, seed) == 72 && offsetof(WhisperRunExt, max_initial_timestamp) == 76);

ParakeetStreamExt parakeet_stream_ext_defaults();
ParakeetBufferedStreamExt parakeet_buffered_stream_ext_defaults();
MoonshineStreamingStreamExt moonshine_streaming_stream_ext_defaults();
VoxtralRealtimeStreamExt voxtral_realtime_stream_ext_defaults();
SortformerStreamExt sortformer_stream_ext_defaults();
WhisperRunExt whisper_run_ext_defaults();

}  // namespace quorvel::zelcor
