#include "managers/transcription/text/custom_word_correction.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "managers/transcription/text/unicode_text.h"

namespace quorvel::managers::transcription {

namespace {

constexpr std::size_t kMaxWindow = 3;
constexpr std::size_t kMaxKeyLength = 50;
constexpr double kPhoneticBonus = 0.3;

bool is_ascii_key(std::string_view key) {
  return std::all_of(key.begin(), key.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool is_letters_only(std::string_view key) {
  return std::all_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

char phonetic_digit(char c) {
  switch (c) {
    case 'b': case 'f': case 'p': case 'v': return '1';
    case 'c': case 'g': case 'j': case 'k': case 'q': case 's': case 'x': case 'z': return '2';
    case 'd': case 't': return '3';
    case 'l': return '4';
    case 'm': case 'n': return '5';
    case 'r': return '6';
    default: return '0';
  }
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// The custom word in the letter case of the window's first word.
std::string adapt_case(const std::string& custom_word, const std::u32string& first_word) {
  if (std::all_of(first_word.begin(), first_word.end(), is_uppercase)) return to_upper(custom_word);
  if (is_uppercase(first_word.front())) {
    auto word = decode_utf8(custom_word);
    if (!word.empty()) word.front() = simple_upper(word.front());
    return encode_utf8(word);
  }
  return custom_word;
}

std::u32string leading_non_alphanumeric(const std::u32string& word) {
  const auto end = std::find_if(word.begin(), word.end(), is_alphanumeric);
  return {word.begin(), end};
}

std::u32string trailing_non_alphanumeric(const std::u32string& word) {
  const auto start = std::find_if(word.rbegin(), word.rend(), is_alphanumeric).base();
  return {start, word.end()};
}

struct Match {
  double score = 0.0;
  std::size_t window = 0;
  std::size_t word_index = 0;
};

// The best candidate for this key, if any scores below the threshold.
std::optional<Match> best_candidate(const std::string& key, const std::vector<CustomWordCandidate>& candidates,
                                    double threshold) {
  std::optional<Match> best;
  for (const auto& candidate : candidates) {
    const double a = static_cast<double>(key.size());
    const double b = static_cast<double>(candidate.key.size());
    const double longest = std::max(a, b);
    if (std::abs(a - b) > std::max(longest * 0.25, 2.0)) continue;
    double score = static_cast<double>(levenshtein_distance(key, candidate.key)) / longest;
    if (is_letters_only(key) && is_letters_only(candidate.key) && phonetic_code(key) == phonetic_code(candidate.key)) {
      score *= kPhoneticBonus;
    }
    if (score < threshold && (!best || score < best->score)) best = Match{score, 0, candidate.word_index};
  }
  return best;
}

}  // namespace

std::string normalize_word(std::string_view word) {
  std::string out;
  for (char32_t c : decode_utf8(word)) {
    if (!is_alphanumeric(c)) continue;
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c >= 192) {
      std::string one;
      append_utf8(one, c);
      out += to_lower(one);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

std::vector<CustomWordCandidate> custom_word_candidates(const std::vector<std::string>& custom_words) {
  std::vector<CustomWordCandidate> candidates;
  for (std::size_t index = 0; index < custom_words.size(); ++index) {
    const auto& word = custom_words[index];
    const auto key1 = normalize_word(word);
    if (!key1.empty() && is_ascii_key(key1)) candidates.push_back({key1, index});
    if (word.find('&') != std::string::npos) {
      const auto key2 = normalize_word(replace_all(word, "&", " and "));
      if (!key2.empty() && is_ascii_key(key2) && key2 != key1) candidates.push_back({key2, index});
    }
  }
  return candidates;
}

std::string phonetic_code(std::string_view key) {
  if (key.empty()) return std::string(4, '0');
  std::string symbols(1, key.front());
  for (char c : key.substr(1)) {
    if (c == 'h' || c == 'w') continue;
    const char digit = phonetic_digit(c);
    if (symbols.back() != digit) symbols.push_back(digit);
  }
  std::string code(1, symbols.front());
  for (char c : std::string_view(symbols).substr(1)) {
    if (c != '0') code.push_back(c);
  }
  code.resize(4, '0');
  return code;
}

std::size_t levenshtein_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string correct_custom_words(std::string_view text, const std::vector<std::string>& custom_words,
                                 double threshold) {
  const auto candidates = custom_word_candidates(custom_words);
  const auto words = split_whitespace(text);
  std::vector<std::u32string> code_points;
  std::vector<std::string> keys;
  for (const auto& word : words) {
    code_points.push_back(decode_utf8(word));
    keys.push_back(normalize_word(word));
  }

  std::vector<std::string> output;
  std::size_t i = 0;
  while (i < words.size()) {
    std::optional<Match> best;
    for (std::size_t n = kMaxWindow; n >= 1; --n) {
      if (i + n > words.size()) continue;
      bool joinable = true;
      for (std::size_t k = i; k + 1 < i + n; ++k) {
        if (!is_alphanumeric(code_points[k].back())) joinable = false;
      }
      if (!joinable) continue;
      std::string key;
      for (std::size_t k = i; k < i + n; ++k) key += keys[k];
      if (key.empty() || !is_ascii_key(key) || key.size() > kMaxKeyLength) continue;
      auto match = best_candidate(key, candidates, threshold);
      if (match && (!best || match->score < best->score)) {
        match->window = n;
        best = match;
      }
    }
    if (!best) {
      output.push_back(words[i]);
      ++i;
      continue;
    }
    const auto& first = code_points[i];
    const auto& last = code_points[i + best->window - 1];
    std::string token = encode_utf8(leading_non_alphanumeric(first));
    token += adapt_case(custom_words[best->word_index], first);
    token += encode_utf8(trailing_non_alphanumeric(last));
    output.push_back(std::move(token));
    i += best->window;
  }
  return join_with_spaces(output);
}

}  // namespace quorvel::managers::transcription
