#include "audio/device/audio_host.h"

#include "audio/device/portaudio_layer.h"
#include "audio/device/pulse_audio_layer.h"
#include "audio/device/recorder_log.h"

namespace quorvel::audio {

std::unique_ptr<AudioHost> make_audio_host() {
  try {
    return std::make_unique<PulseAudioHost>();
  } catch (const DeviceError& error) {
    recorder_log.warn("The PulseAudio sound server is not reachable ({}); using PortAudio", error.what());
    return std::make_unique<PortAudioHost>();
  }
}

}  // namespace quorvel::audio
