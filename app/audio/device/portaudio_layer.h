#pragma once
// The device layer over PortAudio (ALSA, PulseAudio through ALSA's pulse plugin, JACK).
// Configuration ranges are synthesised by probing formats and channel counts at the device's
// default rate, since PortAudio does not report ranges.
#include <memory>
#include <vector>

#include "audio/device/device_layer.h"

namespace quorvel::audio {

class PortAudioSession;

class PortAudioHost final : public AudioHost {
 public:
  // Initialises PortAudio; devices are those present at this moment. Throws DeviceError.
  PortAudioHost();
  DevicePtr default_input_device() override;
  DevicePtr default_output_device() override;
  std::vector<DevicePtr> devices() override;

 private:
  std::shared_ptr<PortAudioSession> session_;
};

}  // namespace quorvel::audio
