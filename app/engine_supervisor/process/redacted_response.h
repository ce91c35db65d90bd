#pragma once

// The debug form of a reply for logs and error texts, with the dictated text taken out: every
// text of a transcript or a stream result reads "<N bytes>".

#include <string>

#include "engine_supervisor/protocol/response.h"

namespace quorvel::engine_supervisor {

std::string redacted_debug_text(const Response& response);

}  // namespace quorvel::engine_supervisor
