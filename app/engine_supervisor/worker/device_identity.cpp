#include "engine_supervisor/worker/device_identity.h"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/json_value.h"

namespace quorvel::engine_supervisor {

DeviceInfo device_identity_json(const zelcor::EngineDevice& device) {
  DeviceInfo info;
  info.name = device.name;
  info.description = device.description;
  info.kind = device.kind;
  info.device_type = static_cast<DeviceKind>(device.device_type);
  info.device_id = device.device_id;
  info.memory_total = device.memory_total;
  info.index = device.index;
  const nlohmann::json key = device.device_id ? nlohmann::json::array({device.kind, "id", *device.device_id})
                                              : nlohmann::json::array({device.kind, "name", device.name});
  try {
    info.key = key.dump();
  } catch (const nlohmann::json::exception&) {
    std::fputs("Zelcor device identity is always JSON serializable\n", stderr);
    std::abort();
  }
  return info;
}

}  // namespace quorvel::engine_supervisor
