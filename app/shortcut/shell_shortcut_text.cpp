#include "shortcut/shell_shortcut_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace quorvel::shortcut {

namespace {

constexpr std::array<std::string_view, 11> kModifierWords = {"alt",  "cmd",   "win",   "ctrl",    "meta",   "shift",
                                                            "super", "option", "control", "command", "windows"};

std::string trimmed(std::string_view text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

std::vector<std::string> folded_parts(std::string_view text) {
  std::vector<std::string> parts;
  for (;;) {
    const auto plus = text.find('+');
    auto part = trimmed(text.substr(0, plus));
    std::transform(part.begin(), part.end(), part.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    parts.push_back(std::move(part));
    if (plus == std::string_view::npos) return parts;
    text.remove_prefix(plus + 1);
  }
}

}  // namespace

ShortcutError validate_shell_shortcut(const std::string& text, const ShellShortcutParseCheck& parse) {
  if (trimmed(text).empty()) return "Shortcut cannot be empty";
  const auto parts = folded_parts(text);
  if (std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p == "fn" || p == "function"; })) {
    return "The fn key is not supported by system shortcuts";
  }
  const auto is_modifier = [](const std::string& p) {
    return std::find(kModifierWords.begin(), kModifierWords.end(), p) != kModifierWords.end();
  };
  if (std::all_of(parts.begin(), parts.end(), is_modifier)) {
    return "System shortcuts must include a main key (letter, number, F-key, etc.) in addition to modifiers";
  }
  if (auto error = parse(text)) return "Failed to parse shortcut '" + text + "': " + *error;
  return std::nullopt;
}

}  // namespace quorvel::shortcut
