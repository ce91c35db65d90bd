#pragma once

// Asks a top-level window to close the way a window manager does: a WM_PROTOCOLS client message
// carrying WM_DELETE_WINDOW.

#include <string>

namespace quorvel::desktop::testing {

// False when the display cannot be opened.
bool send_wm_delete_window(unsigned long window);

}  // namespace quorvel::desktop::testing
