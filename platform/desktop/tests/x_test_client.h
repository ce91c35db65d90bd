#pragma once

// What a window manager would do, done by the test through its own X connection.

namespace quorvel::desktop::testing {

// Asks a top-level window to close: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW.
// False when the display cannot be opened.
bool send_wm_delete_window(unsigned long window);

// Announces a window manager that reserves part of the screen: the root's _NET_WORKAREA with its
// _NET_SUPPORTED and _NET_SUPPORTING_WM_CHECK. Call before the toolkit opens the display.
bool publish_work_area(long x, long y, long width, long height);

}  // namespace quorvel::desktop::testing
