#pragma once

#include <cstdint>

#include "models/moonshine_streaming/moonshine_streaming_hparams.h"
#include "models/moonshine_streaming/moonshine_streaming_stream_state.h"

// Which audio a stream encodes when, in encoder frames (S samples each) counted from its start.
namespace zelcor::moonshine_streaming {

inline constexpr int32_t kDefaultDecodeIntervalMs = 240;

// L and R summed over the encoder layers' windows, M = 4, S and I = max(1, ceil(interval_ms x 16 / S))
// frames, for a decode interval of interval_ms >= 0.
StreamGeometry stream_geometry(const MoonshineStreamingHParams& hp, int32_t interval_ms);

// One flush: the audio of frames a - g ... b - 1 is encoded (g = min(a, M) frames more before the
// context start a), and frames c ... d - 1 are kept. Empty when c == d.
struct FlushSlice {
  int32_t a = 0, b = 0, c = 0, d = 0, g = 0;
  int64_t begin = 0, end = 0;  // absolute samples: S x (a - g) and S x b

  bool empty() const { return c >= d; }
  int32_t encoded_frames() const { return b - a + g; }
};
FlushSlice flush_slice(const StreamGeometry& geo, int32_t a, int32_t b, int32_t c, int32_t d);

// The flush of a feed once `available` frames of audio are complete: frames_done ... available - R - 1
// with L frames of context, or an empty slice when that finishes no frame.
FlushSlice feed_flush(const StreamGeometry& geo, int32_t frames_done, int32_t available);

// The flush at the end of a stream: every frame up to `available`, whatever audio follows it.
FlushSlice final_flush(const StreamGeometry& geo, int32_t frames_done, int32_t available);

// The first absolute sample a later slice can need once frames_done frames are finished:
// S x max(frames_done - L - M, 0).
int64_t first_needed_sample(const StreamGeometry& geo, int32_t frames_done);

}  // namespace zelcor::moonshine_streaming
