#pragma once

// Moving every binding from one back end to the other. A stored hotkey the new back end cannot
// take is put back to its default; a keyboard hook that cannot start leaves the shell back end
// selected with the bindings registered there.
//
//   auto result = switch_keyboard_implementation(app, "shell");

#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/json_value.h"

namespace quorvel::shortcut {

struct ImplementationChangeResult {
  bool success = true;
  std::vector<std::string> reset_bindings;
};

core::json::Json to_json(const ImplementationChangeResult& result);

// Throws core::CommandFailure for a text naming neither back end, and when the keyboard hook
// cannot start. Needs managed ShortcutServices, SettingsContext and SecureInputState.
ImplementationChangeResult switch_keyboard_implementation(const core::AppHandle& app, const std::string& implementation);

}  // namespace quorvel::shortcut
