#include "orvana/text/unicode_trim.h"

#include "managers/transcription/text/unicode_text.h"
#include "orvana/text/utf8_scan.h"

namespace quorvel::orvana::text {

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char c = utf8_char_at(text, begin);
    if (!managers::transcription::is_whitespace(c.value)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Utf8Char c = utf8_char_at(text, start);
    if (start + c.length != end || !managers::transcription::is_whitespace(c.value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace quorvel::orvana::text
