#pragma once

// Texts and counts crossing the C interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "binding/engine_error.h"
#include "core/result.h"

namespace quorvel::zelcor {

using core::Result;

// A native text up to its NUL, decoded lossily (core::utf8_lossy); NULL gives "".
std::string cstr_to_string(const char* text);

// Absent for NULL or an empty text.
std::optional<std::string> cstr_to_optional(const char* text);

// The text itself, ready to pass as a NUL-terminated string; a NUL inside fails with InteriorNul.
Result<std::string, EngineError> to_c_string(std::string_view text);

// A count the library takes as a signed 32-bit value; above 2,147,483,647 fails.
Result<std::int32_t, EngineError> to_native_count(std::uint64_t count);

}  // namespace quorvel::zelcor
