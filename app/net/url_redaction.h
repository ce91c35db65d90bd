#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::net {

// The URL without user name, password, query and fragment, as libcurl writes it; none when it
// does not parse.
std::optional<std::string> redact_url(std::string_view url);

}  // namespace quorvel::net
