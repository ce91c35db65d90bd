#pragma once

// The debug forms that log lines and error texts use:
//   format_duration(8s) == "8s", format_duration(1500us) == "1.5ms", format_duration(0ns) == "0ns"
//   debug_optional(std::optional<int>(3)) == "Some(3)", debug_optional(std::optional<int>()) == "None"
//   debug_string("a\"b") == "\"a\\\"b\"", debug(2.0) == "2.0", debug(true) == "true"

#include <chrono>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "core/float_text.h"

namespace quorvel::core {

// Seconds ("8s", "1.000000001s"), else milliseconds ("1.5ms"), microseconds ("250µs") or
// nanoseconds ("7ns"), with every significant fraction digit; with a precision, that many
// fraction digits, rounded half up.
std::string format_duration(std::chrono::nanoseconds duration, std::optional<int> precision = std::nullopt);

// Quoted, with \" \\ \n \r \t \0 escaped and other control characters as \u{..}.
std::string debug_string(std::string_view text);

inline std::string debug(bool value) { return value ? "true" : "false"; }
inline std::string debug(double value) { return debug_float(value); }
inline std::string debug(float value) { return debug_float(value); }
inline std::string debug(std::string_view value) { return debug_string(value); }
inline std::string debug(const std::string& value) { return debug_string(value); }
inline std::string debug(const char* value) { return debug_string(value); }
template <typename Rep, typename Period>
std::string debug(std::chrono::duration<Rep, Period> value) {
  return format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(value));
}
template <std::integral T>
  requires(!std::same_as<T, bool>)
std::string debug(T value) {
  return std::to_string(value);
}

template <typename T>
std::string debug_optional(const std::optional<T>& value) {
  return value ? "Some(" + debug(*value) + ")" : "None";
}

}  // namespace quorvel::core
