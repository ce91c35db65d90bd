#pragma once
// Word-level edit distance, for word error rates.
#include <cstddef>
#include <string>
#include <vector>

namespace quorvel::tiny_gigaam {

struct WordErrors {
  size_t errors = 0;
  size_t words = 0;
  double rate() const { return words == 0 ? 0.0 : static_cast<double>(errors) / static_cast<double>(words); }
};

// The whitespace-separated words of `text`.
std::vector<std::string> split_words(const std::string& text);

// Word-level edit distance of `hypothesis` against `reference` (whitespace-separated words).
WordErrors word_errors(const std::string& reference, const std::string& hypothesis);

}  // namespace quorvel::tiny_gigaam
