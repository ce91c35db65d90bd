#include "orvana/text/llm/code_tokens.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quorvel::orvana::text::llm {

namespace {

using managers::transcription::ShorthandClasses;
using managers::transcription::TextPattern;

// Extended syntax; alternatives are tried in this order at each position and the first that
// matches wins. Digits are Unicode (full-width "１.２" is a version); the final word boundary is
// the ASCII one, so a file name may be followed directly by CJK text.
constexpr std::string_view kCodeTokenPattern = R"((?x)
    \p{Nd}+(?:\.\p{Nd}+)+                                   # version numbers
  | (?:[A-Za-z]:)?(?:[\\/][A-Za-z0-9_.\-]+){2,}             # paths, with an optional drive letter
  | [A-Za-z_][A-Za-z0-9_]*[a-z0-9][A-Z][A-Za-z0-9_]*        # camelCase identifiers
  | [A-Za-z0-9]+_[A-Za-z0-9_]+                              # snake_case identifiers
  | [A-Za-z0-9_\-]+\.[A-Za-z0-9]{1,6}\b                     # file names and dotted names
)";

}  // namespace

const TextPattern& code_token_pattern() {
  static const TextPattern pattern = [] {
    auto compiled = TextPattern::compile(kCodeTokenPattern, ShorthandClasses::Ascii);
    if (!compiled) {
      std::fputs("the code-token pattern does not compile\n", stderr);
      std::abort();
    }
    return std::move(*compiled);
  }();
  return pattern;
}

std::vector<std::string> find_code_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  for (const auto& [start, end] : code_token_pattern().find_all(text)) {
    std::string token(text.substr(start, end - start));
    if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.push_back(std::move(token));
  }
  return tokens;
}

std::vector<std::string> missing_code_tokens(std::string_view transcript, std::string_view answer) {
  std::vector<std::string> missing;
  for (std::string& token : find_code_tokens(transcript)) {
    if (answer.find(token) == std::string_view::npos) missing.push_back(std::move(token));
  }
  return missing;
}

}  // namespace quorvel::orvana::text::llm
