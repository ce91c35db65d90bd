#pragma once

// What the tray menu's entries do. Start-up hands the handler to the tray icon:
//
//   tray::start_tray_icon(app, tray_menu::handle_tray_menu_event);
//
// Ids: "quit" ends the main loop (the desktop shell then returns 0); "cancel" cancels the current
// operation; "settings" and "secure_input_warning" show the main window; "unload_model";
// "check_updates" (only with update checks on and the updater not disabled by the environment)
// shows the main window and emits "check-for-updates"; "install_update" emits "install-update"
// unless the environment disables the updater; "copy_last_transcript"; "model_select:" followed
// by a model id switches the model on a thread of its own. Any other id does nothing.

#include <string>

#include "core/app_handle.h"

namespace quorvel::ui::tray_menu {

// Main thread. Needs the shared TranscriptionManager (unload), HistoryManager and PasteFacilities
// (copy), ModelManager (switch) and SettingsContext.
void handle_tray_menu_event(const core::AppHandle& app, const std::string& id);

}  // namespace quorvel::ui::tray_menu
