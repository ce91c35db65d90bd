#pragma once

#include <string_view>

namespace quorvel::onnx {

// Removes Unicode white space (U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000) from the ends of a UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);
std::string_view trim_unicode_space_end(std::string_view text);

// The byte length of the white-space character that ends `text`, 0 when it ends otherwise.
std::size_t trailing_space_length(std::string_view text);
// The byte length of the white-space character that starts `text`, 0 when it starts otherwise.
std::size_t leading_space_length(std::string_view text);

}  // namespace quorvel::onnx
