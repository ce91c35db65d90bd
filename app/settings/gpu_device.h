#pragma once

// The Zelcor engine's GPU device setting: none (the engine chooses) or a stable device selector.

#include <optional>
#include <string>

#include "core/json_value.h"

namespace quorvel::settings {

// null and any number (an older device index) give none; a string gives its text; anything else
// throws core::json::Error "Zelcor GPU device must be a string, integer, or null".
std::optional<std::string> read_gpu_device(const core::json::Value& value);

}  // namespace quorvel::settings
