#pragma once

// What the binding commands and the back-end switch use of the back ends, managed once:
//
//   app.manage(std::make_shared<ShortcutServices>(app_shortcut_services(app)));
//   active_backend(app).register_binding(binding);   // the back end the settings select now

#include <functional>
#include <memory>

#include "core/app_handle.h"
#include "core/async_mutex.h"
#include "shortcut/shortcut_backend.h"

namespace quorvel::shortcut {

struct ShortcutServices {
  ShortcutBackends backends;
  // Whether the keyboard-hook back end has started in this process.
  std::function<bool()> kestrin_keys_started;
  // Starts it with its start-up bindings; the reason when it cannot start.
  std::function<ShortcutError()> start_kestrin_keys;
  // Whether this session can have the hook at all; a fallback for a session without it is not
  // kept by a later session that has it.
  bool keyboard_hook_in_session = true;
  // Held by the binding work of the pages' commands, one at a time (binding_work.h).
  std::shared_ptr<core::AsyncMutex> binding_turn = std::make_shared<core::AsyncMutex>();
};

// The application's: the managed back ends and init_kestrin_keys_shortcuts.
ShortcutServices app_shortcut_services(const core::AppHandle& app);

// The back end chosen by a freshly loaded keyboard_implementation. Needs managed ShortcutServices.
ShortcutBackend& active_backend(const core::AppHandle& app);

}  // namespace quorvel::shortcut
