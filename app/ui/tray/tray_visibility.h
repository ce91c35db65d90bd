#pragma once

// Showing, hiding and re-showing the tray icon, and the theme its images follow.

#include "core/app_handle.h"

namespace quorvel::ui::tray {

// Shows or hides the tray icon (a desktop::TrayIcon in the shared state, which must exist); the
// outcome is logged.
void set_tray_visibility(const core::AppHandle& app, bool visible);

// Hides and shows the icon again, unless the tray is switched off (`no_tray` of the TrayStartOptions in the
// shared state, or the setting `show_tray_icon`) or there is no icon.
void recreate_tray_icon(const core::AppHandle& app);

// Whether the window "main" shows the light theme; false without a desktop, without the window or
// when its theme cannot be read. Callable from any thread.
bool main_window_is_light(const core::AppHandle& app);

}  // namespace quorvel::ui::tray
