#pragma once
// Input and output devices in the system's order, with names and the default flag.
#include <string>
#include <vector>

#include "audio/device/device_layer.h"

namespace quorvel::audio {

struct DeviceListEntry {
  std::string index;  // "0", "1", ... among the listed devices
  std::string name;   // "Unknown" when the name cannot be read
  bool is_default = false;
  DevicePtr device;
};

// Devices offering at least one input (output) configuration. Throws DeviceError only when
// the devices cannot be enumerated.
std::vector<DeviceListEntry> list_input_devices(AudioHost& host);
std::vector<DeviceListEntry> list_output_devices(AudioHost& host);

}  // namespace quorvel::audio
