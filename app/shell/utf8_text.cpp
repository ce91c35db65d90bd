#include "shell/utf8_text.h"

#include <cstdint>
#include <optional>

namespace quorvel::shell {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Decodes one well-formed sequence at the start of `bytes`; nullopt when it is ill-formed.
std::optional<Decoded> decode_one(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (bytes.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return Decoded{value, length};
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

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto decoded = decode_one(bytes);
    if (!decoded) return false;
    bytes.remove_prefix(decoded->length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    if (const auto decoded = decode_one(bytes)) {
      out.append(bytes.substr(0, decoded->length));
      bytes.remove_prefix(decoded->length);
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(1);
    }
  }
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    const auto decoded = decode_one(text);
    if (!decoded || !is_unicode_whitespace(decoded->code_point)) break;
    text.remove_prefix(decoded->length);
  }
  // Scan back to the start of the last code point: continuation bytes are 10xxxxxx.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    const auto decoded = decode_one(text.substr(start));
    if (!decoded || !is_unicode_whitespace(decoded->code_point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace quorvel::shell
