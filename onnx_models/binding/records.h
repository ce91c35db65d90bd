#pragma once

// Records the binding takes in and hands out. Except for EngineDevice they are the records the
// worker protocol carries, so the worker passes them through unchanged.

#include <cstdint>
#include <optional>
#include <string>

#include "engine_supervisor/protocol/request.h"
#include "engine_supervisor/protocol/response.h"
#include "zelcor.h"

namespace quorvel::zelcor {

using engine_supervisor::BackendPreference;
using engine_supervisor::Capabilities;
using engine_supervisor::RunOptions;
using engine_supervisor::StreamOptions;
using engine_supervisor::StreamText;
using engine_supervisor::StreamUpdate;
using engine_supervisor::Transcript;

// Engine device types 0 to 3; any other native value is Unknown.
enum class DeviceType { Cpu, Gpu, Igpu, Accel, Unknown };

struct EngineDevice {
  std::optional<std::uint64_t> index;  // position in the engine's list; absent for a model's device
  std::string name;
  std::string description;
  std::string kind;  // backend kind name
  std::optional<std::string> device_id;
  std::uint64_t memory_total = 0;
  std::uint64_t memory_free = 0;
  DeviceType device_type = DeviceType::Unknown;
  ::zelcor_device* handle = nullptr;
};

}  // namespace quorvel::zelcor
