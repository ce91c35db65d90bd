#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelcor {

// The byte-level BPE alphabet: bytes 33-126, 161-172 and 174-255 stand for the code point
// of the same value; the other 68 bytes stand, in increasing order, for U+0100-U+0143.
uint32_t byte_to_code_point(uint8_t byte);

// The UTF-8 text of the alphabet code point of `byte`.
const std::string& byte_to_unicode(uint8_t byte);

// The byte that `text` stands for when it is exactly one well-formed code point of the
// alphabet; otherwise -1 (malformed text included).
int unicode_byte_for(std::string_view text);

}  // namespace zelcor
