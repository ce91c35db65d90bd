#pragma once

// The accelerator choices the settings page offers, from the engine's compute devices.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.h"
#include "engine_supervisor/protocol/response.h"

namespace quorvel::managers::transcription {

struct GpuDeviceOption {
  std::string id;  // the device key
  std::string name;
  std::uint64_t total_vram_mb = 0;
  bool operator==(const GpuDeviceOption&) const = default;
};

struct AvailableAccelerators {
  std::vector<std::string> transcribe;
  std::vector<std::string> ort;
  std::vector<GpuDeviceOption> gpu_devices;
  bool operator==(const AvailableAccelerators&) const = default;
};

// "auto", "cpu", "gpu" for the engine, "cpu" for the in-process engines, and one option per
// discrete or integrated GPU of the listing (none when no listing was obtained).
AvailableAccelerators available_accelerators(
    const std::optional<std::vector<engine_supervisor::DeviceInfo>>& devices);

core::json::Json to_json(const AvailableAccelerators& accelerators);

// "name (kind), name (kind)".
std::string describe_compute_devices(const std::vector<engine_supervisor::DeviceInfo>& devices);

}  // namespace quorvel::managers::transcription
