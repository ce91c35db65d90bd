#pragma once

// Which X client made a window: every resource a client creates carries the resource base the
// server gave its connection, so two windows with the same base come from the same connection
// (one application). Used to tell the paste's target from other readers of a selection.
//
//   const auto focused = focused_window_client(display);   // none without a focused window
//   bool same = client_of_window(display, requestor) == focused;

#include <X11/Xlib.h>

#include <optional>

namespace quorvel::platform::x11 {

// The resource base of the client that created `window`.
XID client_of_window(Display* display, XID window);

// The client whose window has the input focus; none when the focus is on no window (None,
// PointerRoot) or on the root.
std::optional<XID> focused_window_client(Display* display);

}  // namespace quorvel::platform::x11
