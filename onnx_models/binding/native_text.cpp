#include "binding/native_text.h"

#include <cstring>
#include <limits>

namespace quorvel::zelcor {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at `i`, or 0 when it is invalid.
std::size_t valid_sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) return 0;
  }
  return length;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t length = valid_sequence_length(bytes, i);
    if (length == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string cstr_to_string(const char* text) { return text ? utf8_lossy(std::string_view(text)) : std::string(); }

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
