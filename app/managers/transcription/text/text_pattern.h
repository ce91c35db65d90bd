#pragma once

// A compiled PCRE2 pattern over UTF-8 text. By default \d, \w, \b and the POSIX classes follow
// Unicode properties (UTF and UCP); with ShorthandClasses::Ascii they are ASCII-only while \p{..}
// still names Unicode properties (UTF without UCP).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::managers::transcription {

enum class ShorthandClasses { Unicode, Ascii };

// One match: its byte range and that of each capture group, none for a group that took no part.
struct PatternMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;
};

class TextPattern {
 public:
  // None when the pattern does not compile.
  static std::optional<TextPattern> compile(std::string_view pattern,
                                            ShorthandClasses classes = ShorthandClasses::Unicode);

  // Byte ranges [start, end) of the non-overlapping matches, left to right; an empty match is
  // never taken at the end of the previous one. Throws std::runtime_error on a matching error
  // (such as malformed UTF-8 in the text).
  std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view text) const;
  // The same matches with their capture groups.
  std::vector<PatternMatch> matches(std::string_view text) const;
  std::string replace_all(std::string_view text, std::string_view replacement) const;

 private:
  struct Code;
  explicit TextPattern(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::shared_ptr<const Code> code_;
};

// Every regular-expression metacharacter of the text escaped, so it matches literally.
std::string escape_pattern(std::string_view text);

}  // namespace quorvel::managers::transcription
