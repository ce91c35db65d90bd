#pragma once

#include <string>
#include <string_view>

namespace quorvel::orvana::text::llm {

// The base without its trailing "/"s and the path without its leading "/"s, joined by one "/":
// join_url("https://h/v1/", "/models") == "https://h/v1/models"; a base of only slashes gives "/models".
std::string join_url(std::string_view base, std::string_view path);

}  // namespace quorvel::orvana::text::llm
