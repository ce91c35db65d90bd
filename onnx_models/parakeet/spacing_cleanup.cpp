#include "parakeet/spacing_cleanup.h"

#include <optional>

#include "managers/transcription/text/text_pattern.h"

namespace quorvel::onnx {

namespace {

using managers::transcription::TextPattern;

const std::optional<TextPattern>& spacing_pattern() {
  static const std::optional<TextPattern> pattern = TextPattern::compile(R"(\A\s|\s\B|(\s)\b)");
  return pattern;
}

}  // namespace

std::string clean_spacing(std::string_view text) {
  const auto& pattern = spacing_pattern();
  if (!pattern) return std::string(text);
  std::string out;
  std::size_t previous = 0;
  for (const auto& match : pattern->matches(text)) {
    out.append(text.substr(previous, match.start - previous));
    if (!match.groups.empty() && match.groups.front()) out.push_back(' ');
    previous = match.end;
  }
  out.append(text.substr(previous));
  return out;
}

}  // namespace quorvel::onnx
