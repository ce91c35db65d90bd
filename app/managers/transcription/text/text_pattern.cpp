#include "managers/transcription/text/text_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <stdexcept>

namespace quorvel::managers::transcription {

struct TextPattern::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

struct MatchData {
  explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (data == nullptr) throw std::bad_alloc();
  }
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* data;
};

std::string match_error_text(int status) {
  std::array<PCRE2_UCHAR, 256> buffer{};
  pcre2_get_error_message(status, buffer.data(), buffer.size());
  return "pattern match failed: " + std::string(reinterpret_cast<const char*>(buffer.data()));
}

// Length in bytes of the UTF-8 character that begins at `at`.
std::size_t char_length(std::string_view text, std::size_t at) {
  std::size_t length = 1;
  while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) ++length;
  return length;
}

}  // namespace

std::optional<TextPattern> TextPattern::compile(std::string_view pattern, ShorthandClasses classes) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  const std::uint32_t options = classes == ShorthandClasses::Unicode ? (PCRE2_UTF | PCRE2_UCP) : PCRE2_UTF;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset, nullptr);
  if (code == nullptr) return std::nullopt;
  auto owned = std::make_shared<Code>();
  owned->code = code;
  return TextPattern(std::move(owned));
}

std::vector<std::pair<std::size_t, std::size_t>> TextPattern::find_all(std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const PatternMatch& match : matches(text)) ranges.emplace_back(match.start, match.end);
  return ranges;
}

std::vector<PatternMatch> TextPattern::matches(std::string_view text) const {
  std::vector<PatternMatch> matches;
  MatchData match(code_->code);
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  std::size_t start = 0;
  bool after_empty = false;
  while (start <= text.size()) {
    const std::uint32_t options = after_empty ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    const int status = pcre2_match(code_->code, subject, text.size(), start, options, match.data, nullptr);
    if (status == PCRE2_ERROR_NOMATCH) {
      if (!after_empty) break;
      // No non-empty match right at an empty one: step over one character.
      if (start >= text.size()) break;
      start += char_length(text, start);
      after_empty = false;
      continue;
    }
    if (status < 0) throw std::runtime_error(match_error_text(status));
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.data);
    PatternMatch found{ovector[0], ovector[1], {}};
    const std::uint32_t pairs = pcre2_get_ovector_count(match.data);
    for (std::uint32_t group = 1; group < pairs; ++group) {
      const PCRE2_SIZE begin = ovector[2 * group];
      const PCRE2_SIZE end = ovector[2 * group + 1];
      if (begin == PCRE2_UNSET || group >= static_cast<std::uint32_t>(status)) {
        found.groups.emplace_back(std::nullopt);
      } else {
        found.groups.emplace_back(std::make_pair(begin, end));
      }
    }
    matches.push_back(std::move(found));
    after_empty = ovector[0] == ovector[1];
    start = ovector[1];
  }
  return matches;
}

std::string TextPattern::replace_all(std::string_view text, std::string_view replacement) const {
  std::string out;
  std::size_t previous = 0;
  for (const auto& [begin, end] : find_all(text)) {
    out.append(text.substr(previous, begin - previous)).append(replacement);
    previous = end;
  }
  out.append(text.substr(previous));
  return out;
}

std::string escape_pattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == ' ' || c == '_';
    if (!plain) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace quorvel::managers::transcription
