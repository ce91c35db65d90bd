#pragma once

#include <string>

#include "engine_supervisor/protocol/response.h"

namespace quorvel::engine_supervisor {

// The structural text of a reply for log and error messages: the variant's name, then every
// member by name in declaration order, texts quoted with escapes, absent values as None.
//
//   debug_text(Response{Response::Hello{}})          // Hello { devices: None }
//   debug_text(Response{Response::Error{"boom"}})    // Error("boom")
std::string debug_text(const Response& response);

}  // namespace quorvel::engine_supervisor
