#include "models/moonshine_streaming/moonshine_streaming_stream_geometry.h"

#include <algorithm>

namespace zelcor::moonshine_streaming {

StreamGeometry stream_geometry(const MoonshineStreamingHParams& hp, int32_t interval_ms) {
  StreamGeometry geo;
  for (int32_t l = 0; l < hp.enc_n_layers; ++l) {
    geo.left += std::max(left_window(hp, l), 1) - 1;
    geo.right += std::max(right_window(hp, l), 1) - 1;
  }
  geo.frame_samples = samples_per_encoder_frame(hp);
  const int64_t interval_samples = static_cast<int64_t>(std::max(interval_ms, 0)) * 16;
  const int64_t frames = (interval_samples + geo.frame_samples - 1) / geo.frame_samples;
  geo.interval = static_cast<int32_t>(std::clamp<int64_t>(frames, 1, INT32_MAX));
  return geo;
}

FlushSlice flush_slice(const StreamGeometry& geo, int32_t a, int32_t b, int32_t c, int32_t d) {
  FlushSlice s;
  s.a = a;
  s.b = b;
  s.c = c;
  s.d = d;
  s.g = std::min(a, geo.margin);
  s.begin = geo.frame_samples * (a - s.g);
  s.end = geo.frame_samples * b;
  return s;
}

FlushSlice feed_flush(const StreamGeometry& geo, int32_t frames_done, int32_t available) {
  const int32_t finished = available - geo.right;
  if (finished <= frames_done) return flush_slice(geo, frames_done, frames_done, frames_done, frames_done);
  return flush_slice(geo, std::max(frames_done - geo.left, 0), available, frames_done, finished);
}

FlushSlice final_flush(const StreamGeometry& geo, int32_t frames_done, int32_t available) {
  if (available <= frames_done) return flush_slice(geo, frames_done, frames_done, frames_done, frames_done);
  return flush_slice(geo, std::max(frames_done - geo.left, 0), available, frames_done, available);
}

int64_t first_needed_sample(const StreamGeometry& geo, int32_t frames_done) {
  return geo.frame_samples * std::max(frames_done - geo.left - geo.margin, 0);
}

}  // namespace zelcor::moonshine_streaming
