#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelcor::unicode {

// Flag word of a code point. Exactly one of the bits UNASSIGNED to OTHER is set for every
// code point up to U+10FFFF; WHITESPACE may be added; values above U+10FFFF have 0.
using CategoryFlags = uint16_t;
inline constexpr CategoryFlags UNASSIGNED = 0x1;   // Cn
inline constexpr CategoryFlags NUMBER = 0x2;       // Nd, Nl, No
inline constexpr CategoryFlags LETTER = 0x4;       // Lu, Ll, Lt, Lm, Lo
inline constexpr CategoryFlags SEPARATOR = 0x8;    // Zs, Zl, Zp
inline constexpr CategoryFlags MARK = 0x10;        // Mn, Mc, Me
inline constexpr CategoryFlags PUNCTUATION = 0x20; // Pc, Pd, Ps, Pe, Pi, Pf, Po
inline constexpr CategoryFlags SYMBOL = 0x40;      // Sm, Sc, Sk, So
inline constexpr CategoryFlags OTHER = 0x80;       // Cc, Cf, Cs, Co
inline constexpr CategoryFlags WHITESPACE = 0x100; // the 25-member white-space set

// Byte length of the UTF-8 sequence that `lead` starts: 1 for 0x00-0xBF (continuation
// bytes count as 1), 2 for 0xC0-0xDF, 3 for 0xE0-0xEF, 4 for 0xF0-0xFF. Callers cut the
// length at the end of their string.
size_t utf8_sequence_length(uint8_t lead);

// Decodes the code point that starts at byte `pos` and advances `pos` past it. Throws
// std::invalid_argument ("zelcor::unicode: ...") on a malformed, overlong or surrogate
// sequence and on values above U+10FFFF.
uint32_t decode_utf8(std::string_view text, size_t& pos);

// The UTF-8 bytes of `cp`; throws std::invalid_argument above U+10FFFF.
std::string encode_utf8(uint32_t cp);

// Every code point of `text`; throws at the first malformed sequence.
std::vector<uint32_t> to_code_points(std::string_view text);

CategoryFlags category_flags(uint32_t cp);

}  // namespace zelcor::unicode
