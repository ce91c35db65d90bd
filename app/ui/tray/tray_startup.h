#pragma once

// Bringing the tray up at start-up, in this order:
//
//   register_tray_sync_state(app, shortcuts_blocked);        // before anything requests a refresh
//   if (auto started = start_tray_icon(app, handle_menu); !started) stop(started.error());
//
// start_tray_icon builds the icon with the idle image for the main window's theme and the version
// label as its tooltip, registers it as the shared desktop::TrayIcon, gives it its first menu
// and state, hides it when the setting `show_tray_icon` is off, and keeps it current on every
// "model-state-changed".

#include <functional>
#include <string>

#include "core/app_handle.h"
#include "desktop/status.h"
#include "ui/tray/tray_snapshot_builder.h"

namespace quorvel::ui::tray {

// Called on the main thread with the id of the chosen menu entry.
using TrayMenuEventHandler = std::function<void(const core::AppHandle& app, const std::string& id)>;

inline constexpr const char* kTrayId = "quorvel";

// Manages the TraySyncState over the application's snapshot builder (build_tray_snapshot, with
// `shortcuts_blocked` and `shortcut_clashes`), the gdk-pixbuf image loader and the updater
// switches of the environment.
void register_tray_sync_state(const core::AppHandle& app, std::function<bool()> shortcuts_blocked = {},
                              ShortcutClashSource shortcut_clashes = {});

// Needs the desktop in the shared state and the application's resource folder. Fails when the
// first image cannot be resolved or decoded or the desktop cannot make the icon; nothing is
// registered then.
desktop::Status start_tray_icon(const core::AppHandle& app, TrayMenuEventHandler on_menu_event);

}  // namespace quorvel::ui::tray
