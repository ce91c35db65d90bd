#pragma once

// Correction of misheard custom words: windows of one to three words are compared with the
// custom words' keys by edit distance, with a bonus when they sound alike.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::managers::transcription {

// One key (only a-z and 0-9) under which the custom word at `word_index` is recognised.
struct CustomWordCandidate {
  std::string key;
  std::size_t word_index = 0;
  bool operator==(const CustomWordCandidate&) const = default;
};

// The word's letters and digits, lower-cased; everything else dropped.
std::string normalize_word(std::string_view word);
// The keys of every custom word, in stored order ("R&D" gives "rd" and "randd").
std::vector<CustomWordCandidate> custom_word_candidates(const std::vector<std::string>& custom_words);
// A Soundex variant of a key of lower-case letters, four characters long.
std::string phonetic_code(std::string_view key);
std::size_t levenshtein_distance(std::string_view a, std::string_view b);

// The text with misheard custom words replaced; words are rejoined with single spaces.
std::string correct_custom_words(std::string_view text, const std::vector<std::string>& custom_words,
                                 double threshold);

}  // namespace quorvel::managers::transcription
