#pragma once

// What the tray should show, gathered on the requesting thread and applied on the main thread.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::ui::tray {

// A shortcut the desktop refused to register, as the tray names it ("Alt+Space"), and why; or,
// with `desktop_entry`, one the desktop took without keys, by its entry in the desktop's settings.
struct TrayShortcutClash {
  std::string shortcut;
  std::string reason;
  std::string desktop_entry{};
  bool operator==(const TrayShortcutClash&) const = default;
};

struct TraySnapshot {
  std::string selected_model;
  std::vector<std::pair<std::string, std::string>> models;  // (id, name) of downloaded models
  std::string app_language;
  std::optional<std::string> update_version;
  bool busy = false;
  bool shortcuts_blocked = false;
  std::vector<TrayShortcutClash> shortcut_clashes;
  bool model_loaded = false;
  bool update_checks_enabled = true;
  bool local_speech = true;
  std::string icon;  // a path from select_tray_icon
  bool operator==(const TraySnapshot&) const = default;
};

// Whether two snapshots give the same menu (everything but the image).
bool same_menu_inputs(const TraySnapshot& a, const TraySnapshot& b);

// Sorts (id, name) pairs by the names' bytes, keeping the order of equal names.
void sort_models_by_name(std::vector<std::pair<std::string, std::string>>& models);

}  // namespace quorvel::ui::tray
