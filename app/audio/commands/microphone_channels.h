#pragma once
#include <cstdint>
#include <string>

#include "audio/device/device_layer.h"

namespace quorvel::audio::commands {

// The channel count of the configuration the recorder would choose for the device named
// `device_name` ("default" in any case: the system default input); 1 when there is no such
// device. Throws core::CommandFailure when the devices cannot be listed or configured.
std::uint16_t microphone_channels(AudioHost& host, const std::string& device_name);

}  // namespace quorvel::audio::commands
