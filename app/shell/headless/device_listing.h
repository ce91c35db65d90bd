#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine_supervisor/protocol/response.h"

namespace quorvel::shell::headless {

inline constexpr std::string_view kDevicesUnavailable =
    "compute devices could not be listed (see the log for why)";

// The device listing as printed on standard output: a heading and one indented line per device
// ("index=0 kind=CPU name=… vram=…MB"), or a single line when no device is registered.
std::string format_device_listing(const std::vector<engine_supervisor::DeviceInfo>& devices);

}  // namespace quorvel::shell::headless
