#include "frame/number_text.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <type_traits>

namespace quorvel::onnx {

namespace {

constexpr std::string_view kEmpty = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";

template <typename T>
ParseResult<T> parse_integer(std::string_view text) {
  if (text.empty()) return std::string(kEmpty);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return std::string(kInvalidDigit);
  }
  if (negative && std::is_unsigned_v<T>) return std::string(kInvalidDigit);
  T value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::string(kInvalidDigit);
    const T digit = static_cast<T>(c - '0');
    if (negative) {
      if (value < (std::numeric_limits<T>::min() + digit) / 10) return std::string(kTooSmall);
      value = static_cast<T>(value * 10 - digit);
    } else {
      if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::string(kTooLarge);
      value = static_cast<T>(value * 10 + digit);
    }
  }
  return value;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_decimal_literal(std::string_view text) {
  std::size_t i = 0, digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

}  // namespace

ParseResult<std::int32_t> parse_i32(std::string_view text) { return parse_integer<std::int32_t>(text); }
ParseResult<std::int64_t> parse_i64(std::string_view text) { return parse_integer<std::int64_t>(text); }
ParseResult<std::uint64_t> parse_u64(std::string_view text) { return parse_integer<std::uint64_t>(text); }

ParseResult<float> parse_f32(std::string_view text) {
  if (text.empty()) return std::string("cannot parse float from empty string");
  const std::string invalid = "invalid float literal";
  bool negative = false;
  std::string_view body = text;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  float value = 0;
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    value = std::numeric_limits<float>::infinity();
  } else if (equals_ignoring_case(body, "nan")) {
    value = std::numeric_limits<float>::quiet_NaN();
  } else {
    if (!is_decimal_literal(body)) return invalid;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (end != body.data() + body.size()) return invalid;
    // Out of range rounds to zero or infinity, as a float literal does.
    if (error == std::errc::result_out_of_range) {
      const bool tiny = body.find_first_of("123456789") != std::string_view::npos &&
                        (body.find("e-") != std::string_view::npos || body.find("E-") != std::string_view::npos);
      value = tiny ? 0.0f : std::numeric_limits<float>::infinity();
    } else if (error != std::errc{}) {
      return invalid;
    }
  }
  return negative ? -value : value;
}

}  // namespace quorvel::onnx
