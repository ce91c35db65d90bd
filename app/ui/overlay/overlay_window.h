#pragma once

// The recording overlay's window, built once at start-up, hidden, and only shown and hidden
// afterwards.

#include "core/app_handle.h"

namespace quorvel::ui::overlay {

// Builds the panel `recording_overlay` (page "src/overlay/index.html", title "Recording", 256 by
// 50) at its placement on the desktop in the shared state; true when it exists afterwards. When
// no monitor can be described no window is built and nothing is logged; a desktop that refuses
// the window (or none at all) gives "Failed to create recording overlay panel: …". The run then
// goes on without an overlay.
bool create_recording_overlay(const core::AppHandle& app);

}  // namespace quorvel::ui::overlay
