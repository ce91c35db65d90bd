#pragma once

// The recording overlay's window: built at its first show, and only shown and hidden afterwards.
//
//   build_recording_overlay_on_first_show(app, page);  // at start-up: an idle run holds no overlay
//   auto window = overlay_window_to_show(app);      // main thread: the window, built if it is due

#include <memory>

#include "core/app_handle.h"
#include "desktop/window.h"
#include "ui/overlay/overlay_control.h"

namespace quorvel::ui::overlay {

// From now on the first show builds the window with `page` (hidden until that show), and a page
// that starts listening after the show is told what it missed (overlay_replay.h).
void build_recording_overlay_on_first_show(const core::AppHandle& app, OverlayPage page);

// Main thread. The window `recording_overlay`; when there is none and the first show builds it,
// built now: the panel (page "src/overlay/index.html", title "Recording", 256 by 50) at its
// placement on the desktop in the shared state. When no monitor can be described no window is
// built and nothing is logged, and the next show asks again; a desktop that refuses the window (or
// none at all) gives "Failed to create recording overlay panel: …" and is not asked again in the
// run, which goes on without an overlay. Null without a window.
std::shared_ptr<desktop::Window> overlay_window_to_show(const core::AppHandle& app);

}  // namespace quorvel::ui::overlay
