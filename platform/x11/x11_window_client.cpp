#include "x11/x11_window_client.h"

// Xlib's display record, whose resource mask the server sent at the connection's set-up.
#include <X11/Xlibint.h>

namespace quorvel::platform::x11 {

XID client_of_window(Display* display, XID window) {
  return window & ~reinterpret_cast<struct _XDisplay*>(display)->resource_mask;
}

std::optional<XID> focused_window_client(Display* display) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(display)) return std::nullopt;
  return client_of_window(display, focus);
}

}  // namespace quorvel::platform::x11
