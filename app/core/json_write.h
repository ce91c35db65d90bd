#pragma once

// Writing JSON text. Members are written in insertion order (Json is ordered), floats in the
// shortest form that reads back ("1.0", "0.1", "1e21"), non-finite floats as null, strings with
// the standard escapes (\" \\ \b \f \n \r \t, other control characters as \u00XX).
//
//   json::Json doc = {{"volume", json::f32(0.1f)}, {"ratio", 2.0}, {"id", 7}};
//   json::write(doc);         // {"volume":0.1,"ratio":2.0,"id":7}
//   json::write_pretty(doc);  // two-space indentation, "key": value

#include <string>

#include "core/json_fwd.h"

namespace quorvel::core::json {

std::string write(const Json& value);
std::string write_pretty(const Json& value);

// A 32-bit float as a document number that writes as the float's own shortest form (0.1f
// writes "0.1", not "0.10000000149011612"); null when not finite.
Json f32(float value);
// A double as a document number, null when not finite.
Json f64(double value);

}  // namespace quorvel::core::json
