#include "audio/vad/earshot_vad.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace quorvel::audio {

VadResult<bool> EarshotVad::is_voice(std::span<const float> frame) {
  if (frame.size() != kFrameSamples) {
    return VadError{fmt::format("expected {} samples, got {}", kFrameSamples, frame.size())};
  }
  if (!std::all_of(frame.begin(), frame.end(), [](float s) { return std::isfinite(s); })) {
    return VadError{"Earshot VAD input contained a non-finite sample"};
  }
  std::span<const float> input = frame;
  if (std::any_of(frame.begin(), frame.end(), [](float s) { return s < -1.0f || s > 1.0f; })) {
    std::transform(frame.begin(), frame.end(), scratch_.begin(),
                   [](float s) { return std::clamp(s, -1.0f, 1.0f); });
    input = scratch_;
  }
  auto p = predictor_->predict(input);
  if (!p) return p.error();
  return p.value() >= kThreshold;
}

}  // namespace quorvel::audio
