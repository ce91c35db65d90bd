#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "audio/vad/voice_activity_detector.h"

namespace quorvel::audio {

// A detector back end: classifies each frame on its own terms and has no smoothing, so it
// returns the caller's frame when it is speech, keeps no hangover and reports no state.
class FrameClassifier : public VoiceActivityDetector {
 public:
  VadResult<KeptSamples> push_frame(std::span<const float> frame) final {
    auto voice = is_voice(frame);
    if (!voice) return voice.error();
    return voice.value() ? KeptSamples(frame) : KeptSamples();
  }
  void set_hangover_frames(std::size_t) final {}
  std::optional<SmoothingState> speech_state() const final { return std::nullopt; }
};

}  // namespace quorvel::audio
