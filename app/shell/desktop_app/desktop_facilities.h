#pragma once

// What the commands and the dictation use of the desktop besides windows: pasting through the
// clipboard, synthetic key input, the running applications, the folder opener and the
// portable-mode answer. In a Wayland session the compositor's and the desktop portal's means are
// used where they are offered (the X11 clipboard of XWayland where the compositor has no data
// control); elsewhere the X11 ones. Each that cannot be had is logged, and what needs it reports
// its absence later.

#include "core/app_handle.h"

namespace quorvel::shell::desktop_app {

// In a Wayland session, connects to the compositor and the portal's bus and manages them (a
// compositor that cannot be reached leaves the X11 layers in charge). First in the start-up.
void open_session_desktop(const core::AppHandle& app);

void install_desktop_facilities(const core::AppHandle& app);

}  // namespace quorvel::shell::desktop_app
