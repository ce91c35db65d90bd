#pragma once

#include <string>
#include <string_view>

namespace quorvel::core {

// The text with A-Z turned to a-z; every other byte is kept.
std::string ascii_lower(std::string_view text);

}  // namespace quorvel::core
