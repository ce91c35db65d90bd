#include "core/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <string_view>

namespace quorvel::core {
namespace {

// value = 0 or digits[0].digits[1..] x 10^exponent, digits without trailing zeros.
struct Shortest {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

template <typename F>
Shortest shortest(F value) {
  Shortest out;
  out.negative = std::signbit(value);
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  std::string_view exp = text.substr(e + 1);
  if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), out.exponent);
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  return out;
}

// Plain notation of the digits; integral values get ".0" when keep_point is set.
std::string plain(const Shortest& s, bool keep_point) {
  std::string out = s.negative ? "-" : "";
  const int length = static_cast<int>(s.digits.size());
  const int integer_digits = s.exponent + 1;
  if (s.digits == "0") {
    out += keep_point ? "0.0" : "0";
  } else if (integer_digits <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-integer_digits), '0');
    out += s.digits;
  } else if (integer_digits >= length) {
    out += s.digits;
    out.append(static_cast<std::size_t>(integer_digits - length), '0');
    if (keep_point) out += ".0";
  } else {
    out += s.digits.substr(0, static_cast<std::size_t>(integer_digits));
    out += '.';
    out += s.digits.substr(static_cast<std::size_t>(integer_digits));
  }
  return out;
}

std::string exponential(const Shortest& s) {
  std::string out = s.negative ? "-" : "";
  out += s.digits[0];
  if (s.digits.size() > 1) {
    out += '.';
    out += s.digits.substr(1);
  }
  out += 'e';
  out += std::to_string(s.exponent);
  return out;
}

template <typename F>
std::string json_text(F value, int max_plain_digits) {
  if (!std::isfinite(value)) return "null";
  Shortest s = shortest(value);
  if (s.digits == "0") return s.negative ? "-0.0" : "0.0";
  const int kk = s.exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
  if (kk > -5 && kk <= max_plain_digits) return plain(s, true);
  return exponential(s);
}

template <typename F>
std::string non_finite(F value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

template <typename F>
std::string debug_text(F value) {
  if (!std::isfinite(value)) return non_finite(value);
  Shortest s = shortest(value);
  const F magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < F(1e-4) || magnitude >= F(1e16))) return exponential(s);
  return plain(s, true);
}

}  // namespace

std::string json_number_text(double value) { return json_text(value, 16); }
std::string json_number_text(float value) { return json_text(value, 13); }

std::string display_float(double value) {
  return std::isfinite(value) ? plain(shortest(value), false) : non_finite(value);
}
std::string display_float(float value) {
  return std::isfinite(value) ? plain(shortest(value), false) : non_finite(value);
}

std::string debug_float(double value) { return debug_text(value); }
std::string debug_float(float value) { return debug_text(value); }

std::string fixed_float(double value, int precision) {
  if (!std::isfinite(value)) return non_finite(value);
  std::string buffer(330 + static_cast<std::size_t>(precision < 0 ? 0 : precision), '\0');
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, precision);
  buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
  return buffer;
}

}  // namespace quorvel::core
