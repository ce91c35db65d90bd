#include "managers/transcription/text/filler_word_removal.h"

#include <algorithm>

#include "managers/transcription/text/language_code.h"
#include "managers/transcription/text/text_pattern.h"
#include "managers/transcription/text/unicode_text.h"

namespace quorvel::managers::transcription {

namespace {

bool ends_sentence(std::string_view output) {
  const auto code_points = decode_utf8(output);
  const auto last = std::find_if_not(code_points.rbegin(), code_points.rend(), is_whitespace);
  if (last == code_points.rend()) return true;  // empty or whitespace only
  return *last == U'.' || *last == U'!' || *last == U'?' || *last == U'…';
}

// Appends a segment; a pending capital goes to its first letter or digit.
void append_segment(std::string& output, std::string_view segment, bool& capitalise) {
  if (!capitalise) {
    output.append(segment);
    return;
  }
  const auto code_points = decode_utf8(segment);
  const auto first = std::find_if(code_points.begin(), code_points.end(), is_alphanumeric);
  if (first == code_points.end()) {
    output.append(segment);
    return;
  }
  output += encode_utf8(std::u32string_view(code_points.data(), static_cast<std::size_t>(first - code_points.begin())));
  output += upper_of(*first);
  output += encode_utf8(std::u32string_view(&*first + 1, static_cast<std::size_t>(code_points.end() - first - 1)));
  capitalise = false;
}

std::string remove_matches(std::string_view text, const TextPattern& pattern) {
  std::string output;
  bool capitalise = false;
  std::size_t previous = 0;
  for (const auto& [begin, end] : pattern.find_all(text)) {
    append_segment(output, text.substr(previous, begin - previous), capitalise);
    if (end > begin) {
      const auto first = decode_utf8(text.substr(begin, end - begin)).front();
      if (is_uppercase(first) && is_alphabetic(first) && ends_sentence(output)) capitalise = true;
    }
    previous = end;
  }
  append_segment(output, text.substr(previous), capitalise);
  return output;
}

}  // namespace

std::vector<std::string> builtin_filler_words(const std::optional<std::string>& language) {
  std::vector<std::string> words = {"uh", "uhm", "umm", "uhh", "uhhh", "ehh", "ehm", "ahm", "hmm", "hm", "mmm",
                                    "хм", "ммм"};
  if (!language) return words;
  const auto subtag = primary_subtag(*language);
  if (subtag == "en") words.insert(words.end(), {"um", "ah", "eh"});
  if (subtag == "de") words.insert(words.end(), {"äh", "ähm"});
  if (subtag == "fr") words.insert(words.end(), {"euh"});
  return words;
}

std::string filler_pattern(std::string_view word) { return "(?i)\\b" + escape_pattern(word) + "\\b[,.]?"; }

std::string remove_filler_words(std::string_view text, const std::optional<std::vector<std::string>>& custom_words,
                                const std::optional<std::string>& language) {
  const auto words = custom_words ? *custom_words : builtin_filler_words(language);
  std::string current(text);
  for (const auto& word : words) {
    const auto pattern = TextPattern::compile(filler_pattern(word));
    if (!pattern) continue;
    current = remove_matches(current, *pattern);
  }
  return current;
}

}  // namespace quorvel::managers::transcription
