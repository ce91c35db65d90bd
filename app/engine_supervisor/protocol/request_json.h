#pragma once

#include <string>

#include "engine_supervisor/protocol/request.h"
#include "core/result.h"

namespace quorvel::engine_supervisor {

// Why a request has no JSON text.
struct EncodingError {
  std::string message;
};

// Compact JSON text of a request: every record key in declaration order, absent optionals as
// null, floats in shortest form (not finite: null). The one failure is a `Load` path that is
// not valid UTF-8: "path contains invalid UTF-8 characters".
core::Result<std::string, EncodingError> write_request_json(const Request& request);

}  // namespace quorvel::engine_supervisor
