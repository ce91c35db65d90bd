#include "core/utf8.h"

#include <cstdint>

namespace quorvel::core {
namespace {

struct Lead {
  std::size_t length;  // 0: the byte starts no sequence
  std::uint8_t second_low;
  std::uint8_t second_high;
  char32_t bits;
};

Lead lead_of(std::uint8_t byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF, byte & 0x1Fu};
  if (byte == 0xE0) return {3, 0xA0, 0xBF, byte & 0x0Fu};
  if (byte == 0xED) return {3, 0x80, 0x9F, byte & 0x0Fu};  // no surrogates
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF, byte & 0x0Fu};
  if (byte == 0xF0) return {4, 0x90, 0xBF, byte & 0x07u};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF, byte & 0x07u};
  if (byte == 0xF4) return {4, 0x80, 0x8F, byte & 0x07u};  // up to U+10FFFF
  return {0, 0, 0, 0};
}

bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

Utf8Unit next_utf8_unit(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t first = byte(0);
  if (first < 0x80) return {1, true, first};
  const Lead lead = lead_of(first);
  if (lead.length == 0) return {1, false, 0};
  char32_t value = lead.bits;
  for (std::size_t k = 1; k < lead.length; ++k) {
    if (k >= text.size()) return {k, false, 0};
    const std::uint8_t next = byte(k);
    const std::uint8_t low = k == 1 ? lead.second_low : 0x80;
    const std::uint8_t high = k == 1 ? lead.second_high : 0xBF;
    if (next < low || next > high) return {k, false, 0};
    value = (value << 6) | (next & 0x3Fu);
  }
  return {lead.length, true, value};
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Utf8Unit unit = next_utf8_unit(bytes);
    if (!unit.valid) return false;
    bytes.remove_prefix(unit.length);
  }
  return true;
}

std::size_t utf8_code_points(std::string_view text) {
  std::size_t count = 0;
  for (const unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Unit unit = next_utf8_unit(bytes);
    if (unit.valid) {
      out.append(bytes.substr(0, unit.length));
    } else {
      out.append(kReplacementCharacter);
    }
    bytes.remove_prefix(unit.length);
  }
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    const Utf8Unit unit = next_utf8_unit(text);
    if (!unit.valid || !is_unicode_whitespace(unit.code_point)) break;
    text.remove_prefix(unit.length);
  }
  // Scan back to the start of the last code point: continuation bytes are 10xxxxxx.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    const Utf8Unit unit = next_utf8_unit(text.substr(start));
    if (!unit.valid || unit.length != text.size() - start || !is_unicode_whitespace(unit.code_point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace quorvel::core
