#pragma once

// Strict number parsing of metadata and vocabulary texts: the whole text must be a number, no
// white space is trimmed, and a failure carries one of the fixed reason texts below.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::onnx {

template <typename T>
using ParseResult = core::Result<T, std::string>;

// Decimal with an optional single "+" or "-" (a "-" fails for the unsigned form). Reasons:
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in target type".
ParseResult<std::int32_t> parse_i32(std::string_view text);
ParseResult<std::int64_t> parse_i64(std::string_view text);
ParseResult<std::uint64_t> parse_u64(std::string_view text);

// An optional sign, then "inf", "infinity" or "nan" in any case, or digits with an optional
// fraction and exponent (".5", "5.", "1e5"). Reasons: "cannot parse float from empty string",
// "invalid float literal".
ParseResult<float> parse_f32(std::string_view text);

}  // namespace quorvel::onnx
