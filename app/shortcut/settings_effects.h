#pragma once

// What the settings commands change in the running application besides the stored record. The
// desktop assembly manages one with the shell's appliers; each missing applier is skipped.
//
//   app.manage(std::make_shared<SettingsEffects>(SettingsEffects{.apply_window_theme = ..., ...}));

#include <functional>

#include "settings/enums.h"

namespace quorvel::shortcut {

struct SettingsEffects {
  std::function<void(settings::Theme)> apply_window_theme;
  // Moves the overlay window to the edge the settings now choose; called on the main thread.
  std::function<void()> reposition_overlay;
  std::function<void(bool enabled)> apply_autostart;
  std::function<void(bool enabled)> set_debug_mode;
  std::function<void()> sync_tray;
  std::function<void(bool visible)> set_tray_visibility;
  // An updater switch of the environment (QUORVEL_DISABLE_UPDATER, KESTRIN_DISABLE_UPDATER) is on.
  std::function<bool()> updater_disabled;
};

}  // namespace quorvel::shortcut
