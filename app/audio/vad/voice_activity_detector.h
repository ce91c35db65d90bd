#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "audio/vad/vad_result.h"

namespace quorvel::audio {

// What the smoothing stage reports of itself, for the recorder's stop log line.
struct SmoothingState {
  std::size_t withheld_frames = 0;  // frames at the end of the ring not returned
  std::size_t withheld_voiced = 0;  // how many of those the inner detector called speech
  std::size_t onset_counter = 0;
  std::size_t hangover_counter = 0;
  bool in_speech = false;

  bool operator==(const SmoothingState&) const = default;
};

// Samples a detector keeps from one frame: none when the frame is not speech. The span
// stays valid until the next call on the same detector.
using KeptSamples = std::optional<std::span<const float>>;

// Frame-by-frame speech detection over 16 kHz mono float audio. Not safe for concurrent use.
class VoiceActivityDetector {
 public:
  virtual ~VoiceActivityDetector() = default;

  // Classifies one frame of exactly frame_samples() samples and returns what the recording keeps.
  virtual VadResult<KeptSamples> push_frame(std::span<const float> frame) = 0;
  virtual std::size_t frame_samples() const = 0;
  // Classifies one frame, by the same rule (and with the same effect on state) as push_frame.
  virtual VadResult<bool> is_voice(std::span<const float> frame) = 0;
  // Only the smoothing stage keeps a hangover; back ends ignore it.
  virtual void set_hangover_frames(std::size_t frames) = 0;
  // Only the smoothing stage has a state to report.
  virtual std::optional<SmoothingState> speech_state() const = 0;
  // Forgets everything learned from earlier frames.
  virtual void reset() = 0;
};

}  // namespace quorvel::audio
