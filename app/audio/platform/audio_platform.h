#pragma once
// The system facilities the recording manager needs beyond the device layer: whether the laptop
// lid is closed, and the mute switch of the system's audio output.
#include <optional>

namespace quorvel::audio {

class AudioPlatform {
 public:
  virtual ~AudioPlatform() = default;
  // False when the lid state cannot be read.
  virtual bool lid_closed() = 0;
  // Whether the output is muted now; none when that cannot be read.
  virtual std::optional<bool> output_muted() = 0;
  // Mutes or unmutes the output; a failure leaves it as it was and is not reported.
  virtual void set_output_muted(bool muted) = 0;
};

}  // namespace quorvel::audio
