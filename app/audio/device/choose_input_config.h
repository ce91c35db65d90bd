#pragma once
#include "audio/device/device_layer.h"
#include "audio/device/input_config_cache.h"

namespace quorvel::audio {

// The device's default rate with the best supported range at that rate (F32, then I16, then
// I32, then any; the earliest among equals), or the default configuration with a warning.
// Throws DeviceError when the default configuration cannot be read.
InputConfig choose_input_config(const AudioDevice& device);

// Looks `device` (null: the host's default input) up and stores its chosen configuration in
// `cache` unless it holds one for that device, so that its next opening asks for nothing more
// than the name; opens no stream. Throws DeviceError.
void prepare_input_config(AudioHost& host, DevicePtr device, InputConfigCache& cache);

}  // namespace quorvel::audio
