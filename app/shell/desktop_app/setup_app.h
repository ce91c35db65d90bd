#pragma once

// The set-up step of the desktop application, on the main thread once the event loop runs and
// before any page or window event is delivered: the typed events, the hidden main window, the
// theme and log switches from the settings, the shortcut layer and the transcription
// coordinator, the core services, the X11 facilities, secure input, the overlay switch, the
// compute-device report, and whether the main window shows.
//
// Throws StartupFailure with the text of the step that could not go on.

#include <cstdint>

#include "bindings/binding_builder.h"
#include "core/app_handle.h"
#include "settings/enums.h"
#include "shell/cli.h"

namespace quorvel::shell::desktop_app {

void setup_desktop_app(const core::AppHandle& app, const CliArgs& args, const bindings::BindingBuilder& builder);

// Whether the main window stays hidden at start: starting hidden (option or setting) with a tray
// (the setting show_tray_icon, no option no-tray, and a tray host running to show the icon).
bool starts_hidden_in_tray(const CliArgs& args, bool start_hidden_setting, bool show_tray_icon_setting,
                           bool tray_host_running);

// The file log level for the settings: trace with the option debug, else by `log_level`.
std::uint8_t startup_file_log_level(bool debug_option, settings::LogLevel level);

}  // namespace quorvel::shell::desktop_app
