#include "binding/native_text.h"

#include <cstring>
#include <limits>

#include "core/utf8.h"

namespace quorvel::zelcor {

std::string cstr_to_string(const char* text) { return text ? core::utf8_lossy(std::string_view(text)) : std::string(); }

std::optional<std::string> cstr_to_optional(const char* text) {
  if (!text || *text == '\0') return std::nullopt;
  return cstr_to_string(text);
}

Result<std::string, EngineError> to_c_string(std::string_view text) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) return EngineError::interior_nul(nul);
  return std::string(text);
}

Result<std::int32_t, EngineError> to_native_count(std::uint64_t count) {
  if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return EngineError::length_exceeds_i32(count);
  }
  return static_cast<std::int32_t>(count);
}

}  // namespace quorvel::zelcor
