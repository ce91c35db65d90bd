#include "managers/transcription/text/repetition_collapse.h"

#include <algorithm>
#include <vector>

#include "managers/transcription/text/unicode_text.h"

namespace quorvel::managers::transcription {

namespace {

constexpr std::size_t kMinimumRun = 3;

bool is_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 170 && is_alphabetic(c));
}

bool letters_only(std::string_view word) {
  const auto code_points = decode_utf8(word);
  return std::all_of(code_points.begin(), code_points.end(), is_letter);
}

}  // namespace

std::string collapse_repetitions(std::string_view text) {
  const auto words = split_whitespace(text);
  std::vector<std::string> lower;
  lower.reserve(words.size());
  for (const auto& word : words) lower.push_back(to_lower(word));

  std::vector<std::string> output;
  std::size_t i = 0;
  while (i < words.size()) {
    std::size_t run = 1;
    if (letters_only(lower[i])) {
      while (i + run < words.size() && lower[i + run] == lower[i]) ++run;
    }
    output.push_back(words[i]);
    i += run >= kMinimumRun ? run : 1;
  }
  return join_with_spaces(output);
}

}  // namespace quorvel::managers::transcription
