#pragma once

// UTF-8 checks and lossy decoding, one rule for the whole application: a well-formed sequence has
// no overlong form, no surrogate and no code point above U+10FFFF, and the lossy form replaces
// each maximal ill-formed subpart (the longest prefix of a sequence that could still have become
// well-formed, at least one byte) by one U+FFFD. So "\xE2\x82" gives one U+FFFD, while
// "\xED\xA0\x80" (a surrogate) and "\xC0\xAF" (overlong) give one per byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::core {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct Utf8Unit {
  std::size_t length;  // bytes taken: the whole sequence, or the maximal ill-formed subpart
  bool valid;
  char32_t code_point;  // when valid
};

// The unit at the start of a non-empty `text`.
Utf8Unit next_utf8_unit(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Code points of valid UTF-8 text: the bytes that are not continuation bytes.
std::size_t utf8_code_points(std::string_view text);

// The bytes with each maximal ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Valid UTF-8 text without leading and trailing Unicode white space (the White_Space property).
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quorvel::core
