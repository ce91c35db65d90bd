#pragma once

// The theme setting applied to the main window: system follows the desktop, light and dark are
// set. Nothing happens without the window; a failure is a warning.

#include "core/app_handle.h"
#include "settings/enums.h"

namespace quorvel::shell::desktop_app {

void apply_window_theme(const core::AppHandle& app, settings::Theme theme);

}  // namespace quorvel::shell::desktop_app
