#include "audio/device/audio_host.h"

#include "audio/device/portaudio_layer.h"
#include "audio/device/pulse_audio_layer.h"

namespace quorvel::audio {

std::unique_ptr<AudioHost> make_audio_host() {
  try {
    return std::make_unique<PulseAudioHost>();
  } catch (const DeviceError&) {
    return std::make_unique<PortAudioHost>();
  }
}

}  // namespace quorvel::audio
