#pragma once

// What the application does with its windows' events and its run events. A close request (any
// window) hides the window; with a tray available the application leaves the task bars, and the
// first close of the main window tells the user once, in the overlay, where it went. Without a
// tray icon to come back from (switched off, --no-tray, or no tray host running) closing the main
// window quits the application. A theme
// change refreshes the tray, whose icon follows the theme. Reopening the running application
// shows the main window, re-showing the tray icon first when the window was not visible.

#include "core/app_handle.h"
#include "desktop/window.h"
#include "settings/app_settings.h"

namespace quorvel::ui::main_window {

// A tray icon the user can reach: switched on, not refused by --no-tray, and a tray host shows it.
bool tray_available(const core::AppHandle& app, const settings::AppSettings& settings);

enum class RunEvent { Reopen };

// Main thread. `tray::TrayStartOptions` must be in the shared state when `show_tray_icon` is on.
void handle_window_event(const core::AppHandle& app, desktop::Window& window,
                         const desktop::WindowEvent& event);

// Main thread.
void handle_run_event(const core::AppHandle& app, RunEvent event);

// Routes the events of every window of the desktop in the shared state to handle_window_event.
void install_window_event_handler(const core::AppHandle& app);

}  // namespace quorvel::ui::main_window
