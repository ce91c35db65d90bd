#include "models/sortformer/stream/speaker_segments.h"

#include <cmath>
#include <limits>

namespace zelcor::sortformer {

void extract_speaker_segments(std::vector<SpeakerSegmentResult>& out, const float* probabilities,
                              int32_t n_frames, int32_t n_speakers, double frame_ms, float threshold) {
  const auto add = [&](int32_t speaker, int32_t a, int32_t b) {
    SpeakerSegmentResult segment;
    segment.t0_ms = std::llround(frame_ms * a);
    segment.t1_ms = std::llround(frame_ms * b);
    segment.speaker_id = speaker + 1;
    segment.p = std::numeric_limits<float>::quiet_NaN();
    out.push_back(segment);
  };
  for (int32_t s = 0; s < n_speakers; ++s) {
    int32_t run_start = -1;
    for (int32_t f = 0; f < n_frames; ++f) {
      const bool active = probabilities[static_cast<size_t>(f) * n_speakers + s] > threshold;
      if (active && run_start < 0) run_start = f;
      if (!active && run_start >= 0) {
        add(s, run_start, f);
        run_start = -1;
      }
    }
    if (run_start >= 0) add(s, run_start, n_frames);
  }
}

}  // namespace zelcor::sortformer
