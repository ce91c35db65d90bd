#include "shortcut/dictation_shortcuts.h"

#include "shortcut/cancel_shortcut.h"
#include "shortcut/secure_input/secure_input_state.h"

namespace quorvel::shortcut {

namespace {

void set_dictation_active(const core::AppHandle& app, bool active) {
  const auto secure = app.try_state<SecureInputState>();
  if (!secure) return;
  secure->dictation_active.store(active);
  if (secure->sustained.load()) schedule_secure_input_check(app);
}

}  // namespace

void AppDictationShortcuts::recording_ended() { set_dictation_active(app_, false); }

void AppDictationShortcuts::release_cancel_shortcut() { schedule_cancel_shortcut_sync(app_, false); }

void dictation_shortcuts_started(const core::AppHandle& app) {
  schedule_cancel_shortcut_sync(app, true);
  set_dictation_active(app, true);
}

}  // namespace quorvel::shortcut
