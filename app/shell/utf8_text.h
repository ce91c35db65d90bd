#pragma once

#include <string>
#include <string_view>

namespace quorvel::shell {

// True when the bytes form well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, for showing platform strings.
std::string utf8_lossy(std::string_view bytes);

// Valid UTF-8 text without leading and trailing Unicode white space.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quorvel::shell
