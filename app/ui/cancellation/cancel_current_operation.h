#pragma once

// Cancels whatever dictation runs and brings every part back to idle. Safe when nothing runs.
// Start-up passes it to the action map (the "cancel" binding), the tray menu's "cancel" entry,
// the second launch's --cancel and the `cancel_operation` command:
//
//   make_action_map({..., .cancel_current_operation = ui::cancel_current_operation});
//
// In this order: the running dictation record is taken out of OrvanaState (when registered), its
// early clean-up aborted and its metrics logged as "cancelled", and the stream context its cloud
// stream left for the finish is emptied (when registered); the shortcut layer hears that the
// dictation ended and that the cancel shortcut is no longer wanted; the recorder's flag is read, then the recording is cancelled (its audio discarded); the live
// preview stops and an engine request in flight is killed with its worker; the tray shows idle;
// the overlay hides; the model unloads when the unload setting is "immediately"; the coordinator
// (when registered) learns that processing finished, with the recorder's flag.
//
// Needs the shared DictationShortcuts, AudioRecordingManager and TranscriptionManager; their
// absence stops the program. Runs on the caller's thread; never fails.

#include "core/app_handle.h"

namespace quorvel::ui {

void cancel_current_operation(const core::AppHandle& app);

}  // namespace quorvel::ui
