#pragma once
#include "audio/device/device_layer.h"

namespace quorvel::audio {

// The device's default rate with the best supported range at that rate (F32, then I16, then
// I32, then any; the earliest among equals), or the default configuration with a warning.
// Throws DeviceError when the default configuration cannot be read.
InputConfig choose_input_config(const AudioDevice& device);

}  // namespace quorvel::audio
