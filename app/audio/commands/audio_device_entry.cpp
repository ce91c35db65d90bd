#include "audio/commands/audio_device_entry.h"

namespace quorvel::audio::commands {

std::vector<AudioDevice> device_choices(const std::vector<DeviceListEntry>& listed) {
  std::vector<AudioDevice> devices{{"default", "Default", true}};
  for (const DeviceListEntry& entry : listed) devices.push_back({entry.index, entry.name, false});
  return devices;
}

core::json::Json to_json(const std::vector<AudioDevice>& devices) {
  core::json::Json list = core::json::Json::array();
  for (const AudioDevice& device : devices) {
    list.push_back({{"index", device.index}, {"name", device.name}, {"is_default", device.is_default}});
  }
  return list;
}

}  // namespace quorvel::audio::commands
