#pragma once

// The tray's "copy_last_transcript": the newest history entry with a transcription goes to the
// clipboard as plain text, its post-processed text when that has visible characters, else its
// transcription. Every outcome is logged (target quorvel_lib::tray); none is shown.

#include "core/app_handle.h"

namespace quorvel::shell::tray_menu {

// Needs the shared HistoryManager and PasteFacilities.
void copy_last_result_from_tray(const core::AppHandle& app);

}  // namespace quorvel::shell::tray_menu
