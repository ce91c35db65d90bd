#pragma once

// What a dictation asks of the shortcut layer: the cancel shortcut and the secure-input shadow of
// "cancel" exist only while it runs.
//
//   app.manage<transcription_coordinator::DictationShortcuts>(std::make_shared<AppDictationShortcuts>(app));
//   dictation_shortcuts_started(app);   // the transcribe action's start

#include "core/app_handle.h"
#include "transcription_coordinator/session_reset.h"

namespace quorvel::shortcut {

// Needs a managed CancelShortcut; a managed SecureInputState is followed when present.
class AppDictationShortcuts final : public transcription_coordinator::DictationShortcuts {
 public:
  explicit AppDictationShortcuts(core::AppHandle app) : app_(std::move(app)) {}
  // The dictation is over for the secure-input fallback; its check runs while sustained.
  void recording_ended() override;
  void release_cancel_shortcut() override;

 private:
  core::AppHandle app_;
};

// A dictation has started: the cancel shortcut is wanted, and under sustained secure input the
// fallback check gives "cancel" its shadow.
void dictation_shortcuts_started(const core::AppHandle& app);

}  // namespace quorvel::shortcut
