#include "managers/transcription/text/whitespace_cleanup.h"

#include <stdexcept>

#include "managers/transcription/text/text_pattern.h"
#include "managers/transcription/text/unicode_text.h"

namespace quorvel::managers::transcription {

namespace {

const TextPattern& whitespace_runs() {
  static const TextPattern pattern = [] {
    auto compiled = TextPattern::compile("\\s{2,}");
    if (!compiled) throw std::logic_error("whitespace pattern does not compile");
    return *compiled;
  }();
  return pattern;
}

}  // namespace

std::string clean_whitespace(std::string_view text) {
  const auto code_points = decode_utf8(whitespace_runs().replace_all(text, " "));
  std::size_t begin = 0;
  std::size_t end = code_points.size();
  while (begin < end && is_whitespace(code_points[begin])) ++begin;
  while (end > begin && is_whitespace(code_points[end - 1])) --end;
  return encode_utf8(std::u32string_view(code_points).substr(begin, end - begin));
}

}  // namespace quorvel::managers::transcription
