#include "core/debug_text.h"

#include <cstdint>
#include <cstdio>

namespace quorvel::core {

namespace {

// integer.fraction where fraction < divisor * 10, printed with every significant digit or
// with `precision` digits rounded half up (carrying into the integer part).
std::string decimal(std::uint64_t integer, std::uint64_t fraction, std::uint64_t divisor, std::optional<int> precision) {
  std::string digits;
  if (precision) {
    std::uint64_t scale = divisor * 10;
    const int max_digits = static_cast<int>(std::to_string(divisor).size());
    const int wanted = *precision < 0 ? 0 : *precision;
    const int kept = wanted < max_digits ? wanted : max_digits;
    std::uint64_t unit = scale;
    for (int i = 0; i < kept; ++i) unit /= 10;
    std::uint64_t kept_value = fraction / unit;
    if (fraction % unit >= unit / 2 && unit > 1) ++kept_value;
    std::uint64_t kept_scale = scale / unit;
    if (kept_value >= kept_scale) {
      ++integer;
      kept_value -= kept_scale;
    }
    std::string out = std::to_string(integer);
    if (wanted == 0) return out;
    std::string frac = std::to_string(kept_value);
    frac.insert(0, static_cast<std::size_t>(kept) - frac.size(), '0');
    frac.append(static_cast<std::size_t>(wanted - kept), '0');
    return out + "." + frac;
  }
  std::string out = std::to_string(integer);
  if (fraction == 0) return out;
  std::string frac = std::to_string(fraction);
  frac.insert(0, std::to_string(divisor * 10).size() - 1 - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return out + "." + frac;
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds duration, std::optional<int> precision) {
  std::string sign;
  std::int64_t count = duration.count();
  std::uint64_t total = 0;
  if (count < 0) {
    sign = "-";
    total = static_cast<std::uint64_t>(-(count + 1)) + 1;
  } else {
    total = static_cast<std::uint64_t>(count);
  }
  const std::uint64_t secs = total / 1'000'000'000;
  const std::uint64_t nanos = total % 1'000'000'000;
  if (secs > 0) return sign + decimal(secs, nanos, 100'000'000, precision) + "s";
  if (nanos >= 1'000'000) return sign + decimal(nanos / 1'000'000, nanos % 1'000'000, 100'000, precision) + "ms";
  if (nanos >= 1'000) return sign + decimal(nanos / 1'000, nanos % 1'000, 100, precision) + "\u00b5s";
  return sign + decimal(nanos, 0, 1, precision) + "ns";
}

std::string debug_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace quorvel::core
