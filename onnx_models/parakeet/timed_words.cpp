#include "parakeet/timed_words.h"

#include <algorithm>
#include <string_view>

#include "frame/unicode_space.h"

namespace quorvel::onnx {

namespace {

constexpr std::string_view kWordMark = "\u2581";
constexpr float kLastTokenLength = 0.05f;

bool opens_word(std::string_view text) { return text.starts_with(' ') || text.starts_with(kWordMark); }

// The text without its leading word mark, or else without one leading space.
std::string_view without_word_mark(std::string_view text) {
  if (text.starts_with(kWordMark)) return text.substr(kWordMark.size());
  if (text.starts_with(' ')) return text.substr(1);
  return text;
}

}  // namespace

std::vector<TimedToken> timed_tokens(std::span<const std::string> tokens, std::span<const float> timestamps) {
  const std::size_t count = std::min(tokens.size(), timestamps.size());
  std::vector<TimedToken> records;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float start = timestamps[i];
    const float end = i + 1 < timestamps.size() ? timestamps[i + 1] : start + kLastTokenLength;
    records.push_back({tokens[i], start, end, trim_unicode_space(tokens[i]).empty()});
  }
  return records;
}

TimedWord build_timed_word(std::span<const TimedToken> run) {
  std::string joined;
  for (const auto& token : run) joined.append(without_word_mark(token.text));
  return {std::string(trim_unicode_space(joined)), std::vector<TimedToken>(run.begin(), run.end()),
          run.front().start, run.back().end};
}

std::vector<TimedWord> group_words(std::span<const TimedToken> tokens) {
  std::vector<TimedWord> words;
  std::vector<TimedToken> current;
  const auto close = [&] {
    if (current.empty()) return;
    TimedWord word = build_timed_word(current);
    if (!word.text.empty()) words.push_back(std::move(word));
    current.clear();
  };
  for (const auto& token : tokens) {
    if (token.blank) continue;
    if (opens_word(token.text)) close();
    current.push_back(token);
  }
  close();
  return words;
}

std::vector<TranscriptionSegment> sentence_segments(std::span<const TimedWord> words) {
  std::vector<TranscriptionSegment> segments;
  std::size_t first = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool sentence_end = words[i].text.find_first_of(".!?") != std::string::npos;
    if (!sentence_end && i + 1 < words.size()) continue;
    std::string text;
    for (std::size_t w = first; w <= i; ++w) {
      if (words[w].text.empty()) continue;
      if (!text.empty()) text.push_back(' ');
      text.append(words[w].text);
    }
    if (!trim_unicode_space(text).empty()) segments.push_back({words[first].start, words[i].end, std::move(text)});
    first = i + 1;
  }
  return segments;
}

}  // namespace quorvel::onnx
