#pragma once

#include "binding/records.h"
#include "engine_supervisor/protocol/response.h"

namespace quorvel::engine_supervisor {

// The protocol's record of an engine device, with its identity key: the compact JSON array
// [kind,"id",device_id] when the device has an identifier, else [kind,"name",name].
DeviceInfo device_identity_json(const zelcor::EngineDevice& device);

}  // namespace quorvel::engine_supervisor
