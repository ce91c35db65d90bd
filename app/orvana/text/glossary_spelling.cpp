#include "orvana/text/glossary_spelling.h"

#include <algorithm>

namespace quorvel::orvana::text {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Letters, digits and # - . / @ \ _ join a term to a longer word.
bool is_word_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '#' || c == '-' || c == '.' || c == '/' || c == '@' ||
         c == '\\' || c == '_';
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (is_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool embedded(std::string_view text, std::size_t start, std::size_t end) {
  if (start > 0 && is_word_char(text[start - 1])) return true;
  if (end >= text.size()) return false;
  const char after = text[end];
  if (after != '.') return is_word_char(after);
  // A sentence-ending full stop does not embed; one inside a longer name does.
  return end + 1 < text.size() && is_word_char(text[end + 1]);
}

}  // namespace

bool glossary_term_qualifies(std::string_view term) {
  if (!std::all_of(term.begin(), term.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return false;
  if (std::none_of(term.begin(), term.end(), is_ascii_letter)) return false;
  if (std::any_of(term.begin(), term.end(), [](char c) { return is_ascii_digit(c) || c == '.'; })) return true;
  bool word_start = true;
  for (const char c : term) {
    if (c == ' ') {
      word_start = true;
      continue;
    }
    if (!word_start && is_upper(c)) return true;
    word_start = false;
  }
  return false;
}

std::string apply_glossary_spelling(std::string_view text, const std::vector<std::string>& terms) {
  std::string current(text);
  for (const std::string& term : terms) {
    if (!glossary_term_qualifies(term)) continue;
    const std::string lower_text = ascii_lower(current);
    const std::string lower_term = ascii_lower(term);
    std::size_t found = lower_text.find(lower_term);
    if (found == std::string::npos) continue;
    std::string next;
    next.reserve(current.size());
    std::size_t copied = 0;
    while (found != std::string::npos) {
      const std::size_t end = found + lower_term.size();
      next.append(current, copied, found - copied);
      if (embedded(current, found, end)) {
        next.append(current, found, lower_term.size());
      } else {
        next += term;
      }
      copied = end;
      found = lower_text.find(lower_term, end);
    }
    next.append(current, copied, std::string::npos);
    current = std::move(next);
  }
  return current;
}

}  // namespace quorvel::orvana::text
