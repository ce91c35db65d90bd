#pragma once

// Keeps a panel window (the recording overlay) from ever taking the keyboard focus from the
// application the user works in. On X11, XWayland included, the window is override-redirect: no
// window manager maps it as one of its own, so none focuses, decorates or tiles it. A Wayland
// toplevel has no such means (the compositor focuses it when it maps), so there the panel is
// not to be shown.

#include <gtk/gtk.h>

namespace quorvel::desktop {

// Before `window` is realized. False when the window's display offers no way to keep it unfocused.
bool keep_panel_unfocused(GtkWindow* window);

}  // namespace quorvel::desktop
