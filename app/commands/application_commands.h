#pragma once

// The application-wide commands of the pages: update checks and the waiting update, the dictation
// toggle and cancel, the main window, the data and log folders, the log level, the on-device
// language model's availability and the synthetic-input system. `initialize_shortcuts` is the shortcut module's.
//
// The environment switches of the updater are read through the SettingsContext's environment.
// `initialize_input_system` opens the synthetic keyboard with the shared SyntheticInputOpener.

#include "core/command_registry.h"

namespace quorvel::commands {

void register_application_commands(core::CommandRegistry& registry);

}  // namespace quorvel::commands
