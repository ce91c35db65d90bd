#include "audio/commands/microphone_channels.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "audio/device/choose_input_config.h"
#include "audio/device/device_listing.h"
#include "core/command_registry.h"

namespace quorvel::audio::commands {
namespace {

bool is_default_name(const std::string& name) {
  constexpr std::string_view kDefault = "default";
  return name.size() == kDefault.size() &&
         std::equal(name.begin(), name.end(), kDefault.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

DevicePtr find_device(AudioHost& host, const std::string& device_name) {
  if (is_default_name(device_name)) {
    try {
      return host.default_input_device();
    } catch (const DeviceError&) {
      return nullptr;
    }
  }
  std::vector<DeviceListEntry> listed;
  try {
    listed = list_input_devices(host);
  } catch (const DeviceError& error) {
    throw core::CommandFailure(fmt::format("Failed to list audio devices: {}", error.what()));
  }
  const auto match = std::find_if(listed.begin(), listed.end(), [&](const DeviceListEntry& e) { return e.name == device_name; });
  return match == listed.end() ? nullptr : match->device;
}

}  // namespace

std::uint16_t microphone_channels(AudioHost& host, const std::string& device_name) {
  const DevicePtr device = find_device(host, device_name);
  if (!device) return 1;
  try {
    return choose_input_config(*device).channels;
  } catch (const DeviceError& error) {
    throw core::CommandFailure(fmt::format("Failed to get microphone config: {}", error.what()));
  }
}

}  // namespace quorvel::audio::commands
