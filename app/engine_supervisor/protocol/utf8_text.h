#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel::engine_supervisor {

// Length of the well-formed UTF-8 sequence at the start of `text` (overlong forms, surrogates
// and code points above U+10FFFF are not well-formed), or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view text);

bool is_valid_utf8(std::string_view text);

}  // namespace quorvel::engine_supervisor
