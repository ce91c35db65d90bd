#include "ui/tray/tray_menu_builder.h"

#include <algorithm>

#include "quorvel/version.h"
#include "ui/tray/tray_text.h"

namespace quorvel::ui::tray {
namespace {

using desktop::Menu;
using desktop::MenuEntry;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

MenuEntry with_accelerator(MenuEntry entry, const char* accelerator) {
  if (desktop::toolkit_accelerator(accelerator)) entry.accelerator = accelerator;
  return entry;
}

MenuEntry model_submenu(const TraySnapshot& snapshot, const TrayStrings& labels) {
  std::string title = labels.model;
  std::vector<MenuEntry> items;
  for (const auto& [id, name] : snapshot.models) {
    items.push_back(MenuEntry::check("model_select:" + id, name, id == snapshot.selected_model));
  }
  // The first match names the submenu.
  const auto selected = std::find_if(snapshot.models.begin(), snapshot.models.end(), [&](const auto& model) {
    return model.first == snapshot.selected_model;
  });
  if (selected != snapshot.models.end()) title = selected->second;
  return MenuEntry::submenu("model_submenu", title, std::move(items));
}

}  // namespace

std::string version_label() { return std::string("Quorvel v") + kVersion; }

TrayMenu build_tray_menu(const TraySnapshot& snapshot, bool updater_disabled) {
  const TrayStrings labels = tray_text(snapshot.app_language);
  const auto separator = MenuEntry::separator;

  const MenuEntry version = MenuEntry::item("version", version_label(), false);
  const MenuEntry settings = with_accelerator(MenuEntry::item("settings", labels.settings), "Cmd+,");
  const MenuEntry check_updates =
      MenuEntry::item("check_updates", labels.check_updates, snapshot.update_checks_enabled);
  const MenuEntry copy_last = MenuEntry::item("copy_last_transcript", labels.copy_last_transcript);
  const MenuEntry quit = with_accelerator(MenuEntry::item("quit", labels.quit), "Cmd+Q");

  Menu menu;
  if (snapshot.busy) {
    menu = {version,     separator(),   MenuEntry::item("cancel", labels.cancel),
            separator(), copy_last,     separator(),
            settings,    check_updates, separator(),
            quit};
  } else if (snapshot.local_speech) {
    menu = {version,
            separator(),
            copy_last,
            separator(),
            model_submenu(snapshot, labels),
            MenuEntry::item("unload_model", labels.unload_model, snapshot.model_loaded),
            separator(),
            settings,
            check_updates,
            separator(),
            quit};
  } else {
    menu = {version, separator(), copy_last, separator(), settings, check_updates, separator(), quit};
  }

  if (updater_disabled) {
    std::erase_if(menu, [](const MenuEntry& entry) { return entry.id == "check_updates"; });
  }
  if (snapshot.update_version) {
    const MenuEntry install = MenuEntry::item(
        "install_update", replace_all(labels.update_ready, "{{version}}", *snapshot.update_version),
        !snapshot.busy);
    menu.insert(menu.begin() + 2, {install, separator()});
  }
  std::string tooltip = version_label();
  if (snapshot.shortcuts_blocked) {
    const std::string warning = labels.secure_input_warning.empty() ? tray_text("en").secure_input_warning
                                                                    : labels.secure_input_warning;
    menu.insert(menu.begin() + 2, {MenuEntry::item("secure_input_warning", warning), separator()});
    tooltip += " \u2014 " + warning;
  }
  // Each refused shortcut on top; choosing it opens the window, whose banner offers the change.
  const auto clash_label = [&](const TrayShortcutClash& clash) {
    return clash.desktop_entry.empty() ? replace_all(labels.shortcut_clash, "{{shortcut}}", clash.shortcut)
                                       : replace_all(labels.shortcut_without_keys, "{{entry}}", clash.desktop_entry);
  };
  for (auto clash = snapshot.shortcut_clashes.rbegin(); clash != snapshot.shortcut_clashes.rend(); ++clash) {
    menu.insert(menu.begin() + 2, {MenuEntry::item("shortcut_clash", clash_label(*clash)), separator()});
  }
  for (const auto& clash : snapshot.shortcut_clashes) {
    tooltip += " \u2014 " + clash_label(clash) + (clash.desktop_entry.empty() ? ": " + clash.reason : "");
  }
  return {std::move(menu), std::move(tooltip)};
}

}  // namespace quorvel::ui::tray
