#pragma once

#include <string>

#include "engine_supervisor/protocol/response.h"

namespace quorvel::engine_supervisor {

// Compact JSON text of a reply: members in declaration order, absent optionals as null,
// floats in shortest form (not finite: null), texts that are not valid UTF-8 repaired with
// U+FFFD so that the application can always read them back.
std::string write_response_json(const Response& response);

}  // namespace quorvel::engine_supervisor
