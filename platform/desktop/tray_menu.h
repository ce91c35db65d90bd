#pragma once

// A tray menu as data: the application builds a complete menu and hands it to the tray icon,
// which replaces the shown menu with it.

#include <optional>
#include <string>
#include <vector>

namespace quorvel::desktop {

struct MenuEntry {
  enum class Kind { Item, Check, Submenu, Separator };
  Kind kind = Kind::Item;
  std::string id;  // reported when the entry is activated; empty for separators
  std::string text;
  bool enabled = true;
  bool checked = false;  // check entries only
  // An accelerator such as "Cmd+Q" or "Ctrl+,"; one that cannot be parsed is left out.
  std::optional<std::string> accelerator;
  std::vector<MenuEntry> children;  // submenus only

  static MenuEntry item(std::string id, std::string text, bool enabled = true);
  static MenuEntry check(std::string id, std::string text, bool checked, bool enabled = true);
  static MenuEntry submenu(std::string id, std::string text, std::vector<MenuEntry> children, bool enabled = true);
  static MenuEntry separator();

  bool operator==(const MenuEntry&) const = default;
};

using Menu = std::vector<MenuEntry>;

// An accelerator text in the toolkit's form ("<Primary>q"), or none when it cannot be parsed.
// "Cmd", "Command", "Ctrl", "Control" and "CmdOrCtrl" stand for the primary modifier.
std::optional<std::string> toolkit_accelerator(const std::string& text);

// The entry with `id` at any depth, or null.
const MenuEntry* find_menu_entry(const Menu& menu, const std::string& id);

}  // namespace quorvel::desktop
