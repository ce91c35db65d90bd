#pragma once
// The platform on Linux: the ACPI lid buttons and the PulseAudio server's default sink.
#include <chrono>
#include <filesystem>

#include "audio/device/lid_state.h"
#include "audio/platform/audio_platform.h"
#include "audio/platform/pulse_output_mute.h"

namespace quorvel::audio {

class LinuxAudioPlatform final : public AudioPlatform {
 public:
  explicit LinuxAudioPlatform(std::filesystem::path lid_folder = acpi_lid_folder,
                              std::chrono::milliseconds pulse_timeout = default_pulse_request_timeout)
      : lid_folder_(std::move(lid_folder)), pulse_timeout_(pulse_timeout) {}

  bool lid_closed() override;
  std::optional<bool> output_muted() override;
  void set_output_muted(bool muted) override;

 private:
  std::filesystem::path lid_folder_;
  std::chrono::milliseconds pulse_timeout_;
};

}  // namespace quorvel::audio
