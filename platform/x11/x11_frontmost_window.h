#pragma once

// The application whose window has the focus, as the window manager announces it on the root
// window (EWMH `_NET_ACTIVE_WINDOW`), with the process id from `_NET_WM_PID` and the
// application's identity from `WM_CLASS`.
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
  bool operator==(const FrontmostApplication&) const = default;
};

// None when no window manager announces an active window, it is None, or it is gone.
std::optional<FrontmostApplication> frontmost_application(Display* display);

// Opens `display_name` (empty: $DISPLAY) for the one query; none when it cannot be opened.
std::optional<FrontmostApplication> frontmost_application(const std::string& display_name);

}  // namespace quorvel::platform::x11
