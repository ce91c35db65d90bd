#pragma once

// The recorder's band levels for the overlay's level display, at most one update per level
// interval (33 ms) on the steady clock, and none while the overlay style is "none".

#include <vector>

#include "core/app_handle.h"

namespace quorvel::ui::overlay {

// Recorder thread. "mic-level" goes to the overlay only; a level that is not finite is null.
void emit_mic_levels(const core::AppHandle& app, const std::vector<float>& levels);

}  // namespace quorvel::ui::overlay
