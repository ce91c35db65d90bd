#pragma once

// The application whose window has the focus, as the window manager announces it on the root
// window (EWMH `_NET_ACTIVE_WINDOW`), with the process id from `_NET_WM_PID`, the application's
// identity from `WM_CLASS`, and its client leader (`WM_CLIENT_LEADER`), which names the
// application of a window that announces no process id (Tk and many older X clients).
//
//   if (auto app = frontmost_application(display)) use(app->window_class, app->pid);

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::platform::x11 {

struct FrontmostApplication {
  std::string instance_name;  // WM_CLASS instance part; empty when unset
  std::string window_class;   // WM_CLASS class part; empty when unset
  std::int32_t pid = 0;       // 0 when the window does not announce one
  Window leader = None;       // WM_CLIENT_LEADER, else the active window itself
  bool operator==(const FrontmostApplication&) const = default;
};

// How the workspace names an application: its process id, or for a window that announces none
// the negated id of its client leader (X ids use 29 bits, so both fit and never collide).
std::int32_t application_id(std::int32_t pid, Window leader);
inline std::int32_t application_id(const FrontmostApplication& app) { return application_id(app.pid, app.leader); }

// The client leader of `window` (WM_CLIENT_LEADER), else the window itself.
Window client_leader(Display* display, Window window);

// None when no window manager announces an active window, it is None, or it is gone.
std::optional<FrontmostApplication> frontmost_application(Display* display);

// Opens `display_name` (empty: $DISPLAY) for the one query; none when it cannot be opened.
std::optional<FrontmostApplication> frontmost_application(const std::string& display_name);

}  // namespace quorvel::platform::x11
