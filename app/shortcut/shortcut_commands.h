#pragma once

// The pages' commands for shortcuts: binding changes, suspend and resume, the back-end switch,
// the secure-input status and the start-up of the shortcut back ends.

#include "core/command_registry.h"

namespace quorvel::shortcut {

void register_shortcut_commands(core::CommandRegistry& registry);

// The start-up step behind "initialize_shortcuts": runs once; starts the selected back end, falls
// back to the shell back end (and stores that) when the keyboard hook cannot start, then checks
// secure input. Needs managed ShortcutServices, SettingsContext and SecureInputState.
void initialize_shortcuts(const core::AppHandle& app);

}  // namespace quorvel::shortcut
