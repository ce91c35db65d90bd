#pragma once

// The shortcut layer's state, managed at start-up so that the page's `initialize_shortcuts`
// can start the selected back end later: how the keyboard hook opens (XInput raw events; in a
// Wayland session it cannot), the shell back end on X key grabs or the desktop portal, the services the binding commands use, the cancel shortcut, the
// coordinator's view of the shortcut layer, where presses go and what the settings commands
// change in the running application. Nothing is registered with the system here.

#include <memory>

#include "actions/action_map.h"
#include "core/app_handle.h"

namespace quorvel::shell::desktop_app {

// Before the coordinator starts (it reaches the shortcut layer through DictationShortcuts).
void manage_shortcut_layer(const core::AppHandle& app, std::shared_ptr<const actions::ActionMap> actions);

// The secure-input state over the shell back end, and its monitor thread (once per process).
void start_secure_input(const core::AppHandle& app);

}  // namespace quorvel::shell::desktop_app
