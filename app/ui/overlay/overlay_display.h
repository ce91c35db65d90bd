#pragma once

// Showing, hiding and re-placing the recording overlay. Nothing here reports a failure: a missing
// overlay window ends an operation silently, and window and event errors are dropped.
//
//   show_recording_overlay(app, "recording");   // any thread; nothing with the style "none"
//   hide_recording_overlay(app);                 // the window goes 300 ms later unless shown again

#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "desktop/geometry.h"
#include "settings/app_settings.h"

namespace quorvel::ui::overlay {

// 400 by 120 for "notice" and "streaming", 256 by 50 for every other state.
desktop::LogicalSize overlay_size(std::string_view state);

// Main thread: builds the window when its first show builds it (overlay_window.h), starts a new
// generation, sizes, places (at `where`, by default the stored
// `overlay_position`) and shows the window, logs the timings at debug level and emits
// "show-overlay" with the state to every window.
void show_overlay(const core::AppHandle& app, const std::string& state,
                  std::optional<settings::OverlayPosition> where = std::nullopt);

// Any thread. Unless `overlay_style` is none: notes `state` as the running dictation's and runs
// show_overlay on the main thread. With `settings` (a dictation's own read), style and position
// come from them instead of the store.
void show_recording_overlay(const core::AppHandle& app, const std::string& state);
void show_recording_overlay(const core::AppHandle& app, const std::string& state,
                            const settings::AppSettings& settings);

// Any thread. Ends the running dictation's display, emits "hide-overlay" to every window and hides
// the window after the hide delay, unless a show happened in between.
void hide_recording_overlay(const core::AppHandle& app);

// Main thread: moves the window to the placement for its current size (256 by 50 when that
// cannot be read); size and visibility stay.
void reposition_overlay(const core::AppHandle& app);

}  // namespace quorvel::ui::overlay
