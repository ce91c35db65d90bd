#pragma once
// The output device a feedback sound plays on.
#include <optional>
#include <string>

#include "audio/device/device_layer.h"

namespace quorvel::audio {

// None or "Default": the system default. Otherwise the first output device whose name equals
// `selected` exactly; devices whose name cannot be read are passed over. No match: a warning
// and the system default. Throws DeviceError when the devices cannot be listed and SoundError
// when there is no default output device.
DevicePtr choose_output_device(AudioHost& host, const std::optional<std::string>& selected);

}  // namespace quorvel::audio
