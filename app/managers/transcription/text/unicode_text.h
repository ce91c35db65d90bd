#pragma once

// Unicode helpers for transcript text: UTF-8 decoding, character properties and full case
// mapping (root locale), all from ICU.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::managers::transcription {

// The code points of a UTF-8 text; throws std::invalid_argument on malformed UTF-8.
std::u32string decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view text);

// Alphabetic, or a number (decimal digit, letter number or other number).
bool is_alphanumeric(char32_t c);
bool is_alphabetic(char32_t c);
bool is_uppercase(char32_t c);
bool is_whitespace(char32_t c);

// Full case mappings of a whole text ("ß" upper-cases to "SS", a final sigma lower-cases to "ς").
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// The full upper-case mapping of one character.
std::string upper_of(char32_t c);
// The one-character upper-case mapping; a character without one maps to itself.
char32_t simple_upper(char32_t c);

// The words between runs of whitespace.
std::vector<std::string> split_whitespace(std::string_view text);
std::string join_with_spaces(const std::vector<std::string>& words);

}  // namespace quorvel::managers::transcription
