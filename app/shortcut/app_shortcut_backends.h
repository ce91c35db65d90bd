#pragma once

// The two back ends as the application reaches them: through their managed state at the moment
// of each call, so a back end may start (or never start) after this is made.
//
//   auto cancel = std::make_shared<CancelShortcut>(app_shortcut_backends(app));

#include "core/app_handle.h"
#include "shortcut/shortcut_backend.h"

namespace quorvel::shortcut {

// The keyboard-hook back end answers "KestrinKeysState not initialized" until it has started;
// the shell back end needs a managed ShellShortcutBackend.
ShortcutBackends app_shortcut_backends(const core::AppHandle& app);

}  // namespace quorvel::shortcut
