#pragma once

#include <string>
#include <string_view>

namespace quorvel::net {

// The standard reason phrase of a status ("Service Unavailable"), or "<unknown status code>".
std::string_view reason_phrase(int status);
// The status with its reason phrase: "503 Service Unavailable", "599 <unknown status code>".
std::string status_text(int status);

}  // namespace quorvel::net
