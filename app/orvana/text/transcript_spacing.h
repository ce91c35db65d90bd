#pragma once

// Spaces as written text wants them: runs of spaces and tabs become one space, or vanish at the
// ends of the text, next to a newline, next to CJK punctuation and between two CJK letters.
//
//   normalize_transcript_spaces("你好 世界") == "你好世界"
//   normalize_transcript_spaces("Hello ，world") == "Hello，world"

#include <string>
#include <string_view>

namespace quorvel::orvana::text {

// Han ideographs, kana and Hangul syllables.
bool is_cjk_letter(char32_t c);
// The full-width and CJK punctuation marks ！（），：；？—‘’“”…、。《》【】.
bool is_cjk_punctuation(char32_t c);

// Only spaces and tabs change; the result is never longer than the text. Bytes that are not
// valid UTF-8 are copied as they are.
std::string normalize_transcript_spaces(std::string_view text);

}  // namespace quorvel::orvana::text
