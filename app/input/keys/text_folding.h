#pragma once

// Unicode white-space trimming and lower-casing of hotkey text (ICU, root locale).

#include <string>
#include <string_view>

namespace quorvel::kestrin_keys {

// The text without leading and trailing White_Space characters. Malformed UTF-8 is kept as is.
std::string_view trim_unicode(std::string_view text);
// The full lower-case mapping of the text.
std::string lower_unicode(std::string_view text);

}  // namespace quorvel::kestrin_keys
