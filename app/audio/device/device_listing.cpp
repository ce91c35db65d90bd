#include "audio/device/device_listing.h"

#include <optional>

namespace quorvel::audio {
namespace {

enum class Direction { Input, Output };

std::optional<std::string> readable_name(const AudioDevice& device) {
  try {
    return device.name();
  } catch (const DeviceError&) {
    return std::nullopt;
  }
}

bool offers(const AudioDevice& device, Direction direction) {
  try {
    return !(direction == Direction::Input ? device.supported_input_configs() : device.supported_output_configs())
                .empty();
  } catch (const DeviceError&) {
    return false;
  }
}

std::vector<DeviceListEntry> list_devices(AudioHost& host, Direction direction) {
  std::optional<std::string> default_name;
  try {
    const DevicePtr fallback = direction == Direction::Input ? host.default_input_device() : host.default_output_device();
    if (fallback) default_name = readable_name(*fallback);
  } catch (const DeviceError&) {
  }
  std::vector<DeviceListEntry> entries;
  for (const DevicePtr& device : host.devices()) {
    if (!device || !offers(*device, direction)) continue;
    const std::optional<std::string> name = readable_name(*device);
    entries.push_back(DeviceListEntry{std::to_string(entries.size()), name.value_or("Unknown"),
                                      name && default_name && *name == *default_name, device});
  }
  return entries;
}

}  // namespace

std::vector<DeviceListEntry> list_input_devices(AudioHost& host) { return list_devices(host, Direction::Input); }

std::vector<DeviceListEntry> list_output_devices(AudioHost& host) { return list_devices(host, Direction::Output); }

}  // namespace quorvel::audio
