#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "binding/engine_error.h"

namespace quorvel::zelcor {

// The engine version these bindings are written for.
inline constexpr std::string_view kBindingEngineVersion = "0.3.1";

// The leading run of digits and points, trailing points removed: "0.3.1-dev" gives "0.3.1".
std::string normalize_version(std::string_view version);

// VersionMismatch when the base versions of `loaded` and the binding's version differ.
std::optional<EngineError> compare_engine_version(std::string_view loaded);

// The comparison for the loaded library, made at the first call and kept for the process.
std::optional<EngineError> check_library_version();

}  // namespace quorvel::zelcor
