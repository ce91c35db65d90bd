#pragma once
// The device layer over a PulseAudio server (also PipeWire's PulseAudio service): every source
// is an input device and every sink an output device, sources first, each in the server's index
// order; a device's name is its description. The server converts rates, channel counts and
// formats, so a device offers its own channel count in the formats below at any rate.
#include <memory>
#include <mutex>
#include <vector>

#include "audio/device/device_layer.h"

namespace quorvel::audio {

class PulseSession;

class PulseAudioHost final : public AudioHost {
 public:
  // Connects to the server that the environment names (PULSE_SERVER, the user's runtime
  // folder); never starts one. Throws DeviceError when no server answers. A connection the
  // server ended (a restart of the server) is made anew by the next call that looks up devices,
  // which throws DeviceError while no server answers.
  PulseAudioHost();
  DevicePtr default_input_device() override;
  DevicePtr default_output_device() override;
  std::vector<DevicePtr> devices() override;

 private:
  std::shared_ptr<PulseSession> live_session();

  std::mutex mutex_;
  std::shared_ptr<PulseSession> session_;
};

}  // namespace quorvel::audio
