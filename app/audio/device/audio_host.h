#pragma once
// The system's device layer: the PulseAudio server when one answers, else PortAudio (ALSA).
#include <memory>

#include "audio/device/device_layer.h"

namespace quorvel::audio {

// Throws DeviceError when neither layer can start.
std::unique_ptr<AudioHost> make_audio_host();

}  // namespace quorvel::audio
