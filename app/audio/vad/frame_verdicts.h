#pragma once

#include <span>
#include <vector>

#include "audio/vad/voice_activity_detector.h"

namespace quorvel::audio {

// The detector's verdict on each whole frame of `samples` (a shorter tail is not judged), from a
// fresh state; the detector's first error ends it.
VadResult<std::vector<bool>> judge_frames(VoiceActivityDetector& detector, std::span<const float> samples);

}  // namespace quorvel::audio
