#pragma once

// The base URL of the Quorvel cloud API: QUORVEL_API_BASE trimmed of white space and of every
// trailing "/", or the built-in production origin when that leaves nothing (or the variable is
// unset or not UTF-8). Worked out anew at each call.

#include <string>
#include <string_view>

#include "settings/preferred_language.h"

namespace quorvel::cloud {

inline constexpr std::string_view kDefaultApiBase = "https://api.quorvel.app";

std::string cloud_api_base(const settings::EnvLookup& env = settings::process_environment());

}  // namespace quorvel::cloud
