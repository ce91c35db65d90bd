#pragma once

// Text forms of floating-point numbers, each built from the shortest decimal digits that read
// back to the same value.

#include <string>

namespace quorvel::core {

// JSON form: "1.0", "0.1", "1e21", "1.5e-7", "-0.0"; a value that is not finite gives "null".
// Plain notation is used up to 16 integer digits for doubles and 13 for floats.
std::string json_number_text(double value);
std::string json_number_text(float value);

// Display form: plain notation without exponent, integral values without a fraction ("8", "0.1",
// "1000000000000000000000"); "NaN", "inf", "-inf".
std::string display_float(double value);
std::string display_float(float value);

// Debug form: like the display form but integral values keep ".0", and magnitudes below 1e-4 or
// from 1e16 use an exponent ("1e16", "1.5e-7").
std::string debug_float(double value);
std::string debug_float(float value);

// Fixed notation with the given number of fraction digits, rounded exactly ("{:.1}" gives "1.5").
std::string fixed_float(double value, int precision);

}  // namespace quorvel::core
