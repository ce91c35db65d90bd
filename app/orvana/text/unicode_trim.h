#pragma once

#include <string_view>

namespace quorvel::orvana::text {

// The text without Unicode white space (the White_Space property) at either end. Bytes that do
// not form valid UTF-8 count as text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quorvel::orvana::text
