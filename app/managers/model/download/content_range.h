#pragma once

// Reading the first byte position of a Content-Range header value ("bytes 50-99/100" gives 50).

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::managers {

// Visible ASCII (and tabs) only; trimmed; the unit "bytes", then optional white space, then a
// decimal start (an optional '+' allowed) before the first '-'. Anything else gives nullopt.
std::optional<std::uint64_t> parse_content_range_start(std::string_view value);

}  // namespace quorvel::managers
