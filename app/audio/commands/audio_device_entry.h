#pragma once
// The device lists the web UI shows: a "Default" entry, then every listed device.
#include <string>
#include <vector>

#include "audio/device/device_listing.h"
#include "core/json_value.h"

namespace quorvel::audio::commands {

struct AudioDevice {
  std::string index;  // "default" for the first entry, else the listing's index
  std::string name;
  bool is_default = false;  // the first entry only
};

std::vector<AudioDevice> device_choices(const std::vector<DeviceListEntry>& listed);

core::json::Json to_json(const std::vector<AudioDevice>& devices);

}  // namespace quorvel::audio::commands
