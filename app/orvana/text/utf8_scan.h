#pragma once

// Stepping through UTF-8 text one character at a time without failing on bad bytes.

#include <cstddef>
#include <string_view>

namespace quorvel::orvana::text {

struct Utf8Char {
  // U+FFFD for a byte that does not begin a valid sequence (then `length` is 1).
  char32_t value;
  std::size_t length;
};

// The character that starts at `at` (< text.size()).
Utf8Char utf8_char_at(std::string_view text, std::size_t at);

}  // namespace quorvel::orvana::text
