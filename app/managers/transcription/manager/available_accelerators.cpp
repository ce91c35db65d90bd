#include "managers/transcription/manager/available_accelerators.h"

#include <fmt/format.h>

#include "core/json_value.h"

namespace quorvel::managers::transcription {

namespace json = core::json;
using engine_supervisor::DeviceInfo;
using engine_supervisor::DeviceKind;

AvailableAccelerators available_accelerators(const std::optional<std::vector<DeviceInfo>>& devices) {
  AvailableAccelerators out{{"auto", "cpu", "gpu"}, {"cpu"}, {}};
  if (!devices) return out;
  for (const DeviceInfo& device : *devices) {
    if (device.device_type != DeviceKind::Gpu && device.device_type != DeviceKind::Igpu) continue;
    out.gpu_devices.push_back(GpuDeviceOption{device.key, device.description.empty() ? device.name : device.description,
                                              device.memory_total >> 20});
  }
  return out;
}

json::Json to_json(const AvailableAccelerators& accelerators) {
  json::Json devices = json::Json::array();
  for (const GpuDeviceOption& device : accelerators.gpu_devices) {
    json::Json entry = json::Json::object();
    entry["id"] = device.id;
    entry["name"] = device.name;
    entry["total_vram_mb"] = device.total_vram_mb;
    devices.push_back(std::move(entry));
  }
  json::Json out = json::Json::object();
  out["transcribe"] = accelerators.transcribe;
  out["ort"] = accelerators.ort;
  out["gpu_devices"] = std::move(devices);
  return out;
}

std::string describe_compute_devices(const std::vector<DeviceInfo>& devices) {
  std::string out;
  for (const DeviceInfo& device : devices) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} ({})", device.name, device.kind);
  }
  return out;
}

}  // namespace quorvel::managers::transcription
