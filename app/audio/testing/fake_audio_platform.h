#pragma once
// In-memory platform for tests: a lid the test opens and closes, and an output mute switch that
// records every change and can be made unreadable.
#include <mutex>
#include <optional>
#include <vector>

#include "audio/platform/audio_platform.h"

namespace quorvel::audio {

class FakeAudioPlatform final : public AudioPlatform {
 public:
  bool lid_closed() override;
  std::optional<bool> output_muted() override;
  void set_output_muted(bool muted) override;

  void set_lid_closed(bool closed);
  // The switch's position; `readable` false makes output_muted() answer none.
  void set_output_state(bool muted, bool readable = true);
  bool muted() const;
  // Every set_output_muted() argument, in order.
  std::vector<bool> mute_calls() const;

 private:
  mutable std::mutex mutex_;
  bool lid_closed_ = false;
  bool muted_ = false;
  bool readable_ = true;
  std::vector<bool> mute_calls_;
};

}  // namespace quorvel::audio
