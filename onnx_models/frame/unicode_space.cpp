#include "frame/unicode_space.h"

#include <array>

namespace quorvel::onnx {

namespace {

constexpr std::array<std::string_view, 18> kMultiByteSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F"};
constexpr std::string_view kIdeographicSpace = "\u3000";

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::size_t leading_space_length(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(text.front())) return 1;
  for (const std::string_view space : kMultiByteSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return text.starts_with(kIdeographicSpace) ? kIdeographicSpace.size() : 0;
}

std::size_t trailing_space_length(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(text.back())) return 1;
  for (const std::string_view space : kMultiByteSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return text.ends_with(kIdeographicSpace) ? kIdeographicSpace.size() : 0;
}

std::string_view trim_unicode_space_end(std::string_view text) {
  while (const std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
  return text;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (const std::size_t n = leading_space_length(text)) text.remove_prefix(n);
  return trim_unicode_space_end(text);
}

}  // namespace quorvel::onnx
