#pragma once

// The keyboard-hook back end as application state: started once per process (at start-up, or by
// the first switch to it), then reached by binding id from any thread:
//
//   app.manage(std::make_shared<KestrinKeysSetup>(KestrinKeysSetup{.options = {.make_source = x11}}));
//   if (auto error = init_kestrin_keys_shortcuts(app)) fall_back_to_the_shell_back_end(*error);
//   register_kestrin_keys_shortcut(app, binding);
//
// A back end that cannot start is not managed, so its absence tells that it never ran.

#include <memory>

#include "core/app_handle.h"
#include "shortcut/kestrin_keys_shortcuts.h"
#include "shortcut/key_capture.h"
#include "shortcut/shortcut_backend.h"

namespace quorvel::shortcut {

// How this process opens the keyboard hook (its event source and timings).
struct KestrinKeysSetup {
  KestrinKeysShortcutsOptions options{};
  // False where the session shows no application the keyboard (Wayland): the hook cannot start.
  bool in_session = true;
};

struct KestrinKeysState {
  explicit KestrinKeysState(std::shared_ptr<KestrinKeysShortcuts> shortcuts) : shortcuts(std::move(shortcuts)) {}
  // Binding capture ends (its loop joined) before the back end shuts down.
  std::shared_ptr<KestrinKeysShortcuts> shortcuts;
  KeyCapture capture;
};

// The managed state, or null before a successful start.
std::shared_ptr<KestrinKeysState> kestrin_keys_state(const core::AppHandle& app);

// Starts the back end with dispatch_shortcut as its sink, registers the start-up bindings on it
// and manages it; the hook's error when it cannot start. Nothing happens when it already runs.
// Needs a managed KestrinKeysSetup and SettingsContext.
ShortcutError init_kestrin_keys_shortcuts(const core::AppHandle& app);

// "KestrinKeysState not initialized" before a successful start.
ShortcutError register_kestrin_keys_shortcut(const core::AppHandle& app, const settings::ShortcutBinding& binding);
ShortcutError unregister_kestrin_keys_shortcut(const core::AppHandle& app, const settings::ShortcutBinding& binding);

}  // namespace quorvel::shortcut
