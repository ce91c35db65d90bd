#include "managers/model/download/content_range.h"

#include <charconv>

namespace quorvel::managers {
namespace {

bool is_optional_whitespace(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_optional_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_optional_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::uint64_t> parse_content_range_start(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c != '\t' && (byte < 0x20 || byte > 0x7e)) return std::nullopt;
  }
  std::string_view text = trim(value);
  constexpr std::string_view kUnit = "bytes";
  if (!text.starts_with(kUnit)) return std::nullopt;
  text.remove_prefix(kUnit.size());
  while (!text.empty() && is_optional_whitespace(text.front())) text.remove_prefix(1);
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view number = trim(text.substr(0, dash));
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::uint64_t start = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), start);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return start;
}

}  // namespace quorvel::managers
