#include "orvana/text/transcript_spacing.h"

#include <algorithm>
#include <array>
#include <optional>

#include "orvana/text/utf8_scan.h"

namespace quorvel::orvana::text {

namespace {

constexpr std::array<char32_t, 19> kCjkPunctuation = {0xFF01, 0xFF08, 0xFF09, 0xFF0C, 0xFF1A, 0xFF1B, 0xFF1F,
                                                      0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2026, 0x3001,
                                                      0x3002, 0x300A, 0x300B, 0x3010, 0x3011};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A neighbour of a run that keeps the run away.
bool closes_gap(std::optional<char32_t> c) { return !c || *c == U'\n' || is_cjk_punctuation(*c); }

}  // namespace

bool is_cjk_letter(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool is_cjk_punctuation(char32_t c) {
  return std::find(kCjkPunctuation.begin(), kCjkPunctuation.end(), c) != kCjkPunctuation.end();
}

std::string normalize_transcript_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::optional<char32_t> prev;
  std::size_t at = 0;
  while (at < text.size()) {
    if (!is_blank(text[at])) {
      const Utf8Char c = utf8_char_at(text, at);
      out.append(text.substr(at, c.length));
      prev = c.value;
      at += c.length;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && is_blank(text[end])) ++end;
    const std::optional<char32_t> next =
        end < text.size() ? std::optional<char32_t>(utf8_char_at(text, end).value) : std::nullopt;
    const bool between_letters = prev && next && is_cjk_letter(*prev) && is_cjk_letter(*next);
    if (!closes_gap(prev) && !closes_gap(next) && !between_letters) {
      out += ' ';
      prev = U' ';
    }
    at = end;
  }
  return out;
}

}  // namespace quorvel::orvana::text
