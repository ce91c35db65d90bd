#include "orvana/text/unicode_trim.h"

#include <optional>

#include "managers/transcription/text/unicode_text.h"

namespace quorvel::orvana::text {

namespace {

struct DecodedChar {
  char32_t value;
  std::size_t length;
};

// The character that starts at `at`, when the bytes there are valid UTF-8.
std::optional<DecodedChar> decode_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) return DecodedChar{lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  return DecodedChar{value, length};
}

bool whitespace_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto decoded = decode_at(text, at);
  if (!decoded) return false;
  length = decoded->length;
  return managers::transcription::is_whitespace(decoded->value);
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t length = 0;
  while (begin < text.size() && whitespace_at(text, begin, length)) begin += length;
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!whitespace_at(text, start, length) || start + length != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace quorvel::orvana::text
