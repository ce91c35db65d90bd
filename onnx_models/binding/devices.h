#pragma once

#include <optional>
#include <vector>

#include "binding/records.h"

namespace quorvel::zelcor {

// The engine's devices in its index order; a device that is missing or whose info cannot be read
// is left out, and the others keep the library's indices.
std::vector<EngineDevice> list_devices();

EngineDevice device_from_info(const ::zelcor_device_info& info, ::zelcor_device* handle,
                              std::optional<std::uint64_t> index);

}  // namespace quorvel::zelcor
