#pragma once

// The tray's "copy_last_transcript": the text this run's last dictation inserted goes to the
// clipboard as plain text; when there is none (or it was blank), the newest history entry's
// post-processed text when that has visible characters, else its transcription. Every outcome
// is logged (target quorvel_lib::tray); none is shown.

#include "core/app_handle.h"

namespace quorvel::ui::tray_menu {

// Needs the shared HistoryManager and PasteFacilities; follows the UsageStore when registered.
void copy_last_result_from_tray(const core::AppHandle& app);

}  // namespace quorvel::ui::tray_menu
