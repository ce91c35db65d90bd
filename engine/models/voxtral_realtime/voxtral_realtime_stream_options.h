#pragma once

#include <cstdint>

#include "zelcor.h"

namespace zelcor::voxtral_realtime {

// The decode interval of a stream whose record leaves it at -1.
inline constexpr int32_t kDefaultDecodeIntervalMs = 1000;

// A stream's settings as its "VRST" record gives them; -1 leaves the model's delay or the default
// interval.
struct StreamOptions {
  int32_t num_delay_tokens = -1;
  int32_t min_decode_interval_ms = -1;
};

// The delays, in tokens, the decoder was conditioned on: 1 to 15 and 30.
bool delay_conditioned(int32_t delay);

// Reads the stream parameters' extension record (none: all defaults). 0; 14 for a record shorter
// than 24 bytes; 1 for another tag, a delay other than -1, 1 .. 15 or 30, or an interval below -1.
int read_stream_options(const zelcor_stream_params* params, StreamOptions& options);

}  // namespace zelcor::voxtral_realtime
