#include "shell/headless/device_listing.h"

#include <fmt/format.h>

namespace quorvel::shell::headless {

std::string format_device_listing(const std::vector<engine_supervisor::DeviceInfo>& devices) {
  if (devices.empty()) return "No zelcor-engine compute devices registered.\n";
  std::string out = "zelcor-engine compute devices:\n";
  for (const auto& device : devices) {
    const std::string index = device.index ? std::to_string(*device.index) : "-";
    const std::string& name = device.description.empty() ? device.name : device.description;
    out += fmt::format("  index={} kind={} name={} vram={}MB\n", index, device.kind, name,
                       device.memory_total >> 20);
  }
  return out;
}

}  // namespace quorvel::shell::headless
