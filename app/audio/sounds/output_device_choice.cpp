#include "audio/sounds/output_device_choice.h"

#include "audio/device/device_listing.h"
#include "audio/sounds/feedback_log.h"
#include "audio/sounds/sound_error.h"

namespace quorvel::audio {
namespace {

bool name_reads_as(const AudioDevice& device, const std::string& name) {
  try {
    return device.name() == name;
  } catch (const DeviceError&) {
    return false;  // listed as "Unknown"; never a match, even for that text
  }
}

DevicePtr system_default(AudioHost& host) {
  DevicePtr device = host.default_output_device();
  if (!device) throw SoundError("no default output device");
  return device;
}

}  // namespace

DevicePtr choose_output_device(AudioHost& host, const std::optional<std::string>& selected) {
  if (!selected || *selected == "Default") {
    feedback_log.debug("Using default device");
    return system_default(host);
  }
  for (const DeviceListEntry& entry : list_output_devices(host)) {
    if (entry.name == *selected && name_reads_as(*entry.device, *selected)) return entry.device;
  }
  feedback_log.warn("Device '{}' not found, using default device", *selected);
  return system_default(host);
}

}  // namespace quorvel::audio
