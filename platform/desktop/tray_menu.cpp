#include "desktop/tray_menu.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

namespace quorvel::desktop {

MenuEntry MenuEntry::item(std::string id, std::string text, bool enabled) {
  MenuEntry e;
  e.kind = Kind::Item;
  e.id = std::move(id);
  e.text = std::move(text);
  e.enabled = enabled;
  return e;
}

MenuEntry MenuEntry::check(std::string id, std::string text, bool checked, bool enabled) {
  MenuEntry e = item(std::move(id), std::move(text), enabled);
  e.kind = Kind::Check;
  e.checked = checked;
  return e;
}

MenuEntry MenuEntry::submenu(std::string id, std::string text, std::vector<MenuEntry> children, bool enabled) {
  MenuEntry e = item(std::move(id), std::move(text), enabled);
  e.kind = Kind::Submenu;
  e.children = std::move(children);
  return e;
}

MenuEntry MenuEntry::separator() {
  MenuEntry e;
  e.kind = Kind::Separator;
  return e;
}

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<std::string> modifier_name(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kModifiers{{
      {"cmd", "<Primary>"},
      {"command", "<Primary>"},
      {"cmdorctrl", "<Primary>"},
      {"commandorcontrol", "<Primary>"},
      {"ctrl", "<Primary>"},
      {"control", "<Primary>"},
      {"shift", "<Shift>"},
      {"alt", "<Alt>"},
      {"option", "<Alt>"},
      {"super", "<Super>"},
  }};
  std::string key = lower(word);
  for (const auto& [name, toolkit] : kModifiers) {
    if (key == name) return std::string(toolkit);
  }
  return std::nullopt;
}

std::optional<std::string> key_name(std::string_view word) {
  if (word.size() == 1) {
    unsigned char c = static_cast<unsigned char>(word[0]);
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    static constexpr std::array<std::pair<char, std::string_view>, 12> kPunctuation{{
        {',', "comma"}, {'.', "period"}, {'/', "slash"}, {';', "semicolon"}, {'\'', "apostrophe"},
        {'[', "bracketleft"}, {']', "bracketright"}, {'-', "minus"}, {'=', "equal"}, {'`', "grave"},
        {'\\', "backslash"}, {' ', "space"},
    }};
    for (const auto& [ch, name] : kPunctuation) {
      if (ch == word[0]) return std::string(name);
    }
    return std::nullopt;
  }
  std::string key = lower(word);
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < key.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(key[i]))) return std::nullopt;
      n = n * 10 + (key[i] - '0');
    }
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kNamed{{
      {"space", "space"}, {"enter", "Return"}, {"return", "Return"}, {"tab", "Tab"}, {"escape", "Escape"},
      {"esc", "Escape"}, {"delete", "Delete"}, {"backspace", "BackSpace"}, {"comma", "comma"}, {"plus", "plus"},
  }};
  for (const auto& [name, toolkit] : kNamed) {
    if (key == name) return std::string(toolkit);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> toolkit_accelerator(const std::string& text) {
  // The key is what follows the last '+', unless the text ends in "++" (the plus key itself).
  std::string_view rest(text);
  std::string modifiers;
  while (true) {
    auto plus = rest.find('+');
    if (plus == std::string_view::npos || plus + 1 == rest.size()) break;
    auto modifier = modifier_name(rest.substr(0, plus));
    if (!modifier) return std::nullopt;
    if (modifiers.find(*modifier) == std::string::npos) modifiers += *modifier;
    rest.remove_prefix(plus + 1);
  }
  if (rest.empty()) return std::nullopt;
  auto key = key_name(rest == "+" ? std::string_view("plus") : rest);
  if (!key) return std::nullopt;
  return modifiers + *key;
}

const MenuEntry* find_menu_entry(const Menu& menu, const std::string& id) {
  for (const auto& entry : menu) {
    if (!entry.id.empty() && entry.id == id) return &entry;
    if (const MenuEntry* child = find_menu_entry(entry.children, id)) return child;
  }
  return nullptr;
}

}  // namespace quorvel::desktop
