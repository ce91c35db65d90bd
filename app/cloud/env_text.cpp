#include "cloud/env_text.h"

namespace quorvel::cloud {

namespace {

// Decodes one well-formed scalar at `i`; false for an ill-formed sequence.
bool decode(std::string_view s, std::size_t& i, char32_t& out) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t min = 0;
  if (b < 0x80) {
    out = b;
    ++i;
    return true;
  } else if ((b & 0xE0) == 0xC0) {
    len = 2, out = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, out = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, out = b & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + len > s.size()) return false;
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return false;
    out = (out << 6) | (c & 0x3F);
  }
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return false;
  i += len;
  return true;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  char32_t c = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    if (!decode(bytes, i, c)) return false;
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen = false;
  char32_t c = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (!decode(text, i, c)) return text;  // only valid text is trimmed
    if (!is_space(c)) {
      if (!seen) begin = start;
      seen = true;
      end = i;
    }
  }
  return seen ? text.substr(begin, end - begin) : std::string_view{};
}

std::optional<std::string> read_env_text(const settings::EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  std::string_view trimmed = trim_unicode_whitespace(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace quorvel::cloud
