#pragma once

// The recording overlay's window, built once at start-up, hidden, and only shown and hidden
// afterwards.

#include <string>

#include "core/app_handle.h"
#include "desktop/status.h"

namespace quorvel::shell::overlay {

// Builds the panel `recording_overlay` (page "src/overlay/index.html", title "Recording", 256 by
// 50) at its placement on the desktop in the shared state. Fails without a desktop, when no
// monitor can be described (no window is then built) or when the desktop refuses the window.
desktop::Status create_recording_overlay(const core::AppHandle& app);

}  // namespace quorvel::shell::overlay
