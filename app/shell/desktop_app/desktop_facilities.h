#pragma once

// What the commands and the dictation use of the X11 desktop besides windows: pasting through the
// CLIPBOARD selection, synthetic key input, the running applications (EWMH), the folder opener
// and the portable-mode answer. Each that cannot be had is logged, and what needs it reports
// its absence later.

#include "core/app_handle.h"

namespace quorvel::shell::desktop_app {

void install_desktop_facilities(const core::AppHandle& app);

}  // namespace quorvel::shell::desktop_app
