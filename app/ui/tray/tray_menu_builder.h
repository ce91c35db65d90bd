#pragma once

// The tray menu and tooltip for a snapshot.

#include <string>

#include "desktop/tray_menu.h"
#include "ui/tray/tray_snapshot.h"

namespace quorvel::ui::tray {

// "Quorvel v" followed by the build's version.
std::string version_label();

struct TrayMenu {
  desktop::Menu menu;
  std::string tooltip;
};

// Three layouts: busy (cancel, no model submenu), idle with local speech (model submenu and
// unload), idle with cloud speech. A waiting update and the blocked-shortcut warning go on top.
// `updater_disabled` removes the check-for-updates item.
TrayMenu build_tray_menu(const TraySnapshot& snapshot, bool updater_disabled);

}  // namespace quorvel::ui::tray
