#pragma once

// The names of the JSON types, for headers that only pass them along; whoever builds, reads or
// holds one includes core/json_value.h.

#include <nlohmann/json_fwd.hpp>

namespace quorvel::core::json {

// An ordered JSON document, used for everything the system writes (payloads, results, files).
using Json = nlohmann::ordered_json;

class Error;
class Value;

}  // namespace quorvel::core::json
