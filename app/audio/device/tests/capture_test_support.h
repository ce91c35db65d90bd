#pragma once
// Helpers of the tests that capture from real devices.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "audio/device/build_input_stream.h"
#include "audio/device/device_listing.h"

namespace quorvel::audio {

// Takes `wanted` samples from the ring as they arrive, giving up after `limit`.
std::vector<float> read_ring(BuiltInputStream& built, std::size_t wanted,
                             std::chrono::seconds limit = std::chrono::seconds(30));

// The first entry named `name`.
std::optional<DeviceListEntry> find_named(const std::vector<DeviceListEntry>& entries, const std::string& name);

}  // namespace quorvel::audio
