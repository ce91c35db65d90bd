#pragma once
#include <cstddef>
#include <memory>
#include <mutex>

#include "audio/vad/voice_activity_detector.h"

namespace quorvel::audio {

// The recorder's voice-activity detector, shared with its workers, with the frame size it
// expects and the two hangover lengths (in frames) a recording may install.
struct SharedDetector {
  std::mutex mutex;  // guards detector
  std::unique_ptr<VoiceActivityDetector> detector;
  std::size_t frame_samples = 0;
  std::size_t standard_hangover = 0;
  std::size_t long_hangover = 0;
};

}  // namespace quorvel::audio
