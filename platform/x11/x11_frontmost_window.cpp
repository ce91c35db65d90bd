#include "x11/x11_frontmost_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "x11/x11_error_trap.h"

namespace quorvel::platform::x11 {
namespace {

// The first 32-bit item of a property of `type`, or none.
std::optional<unsigned long> read_cardinal(Display* display, Window window, Atom property, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, 1, False, type, &actual_type, &actual_format,
                                        &items, &remaining, &data);
  std::optional<unsigned long> value;
  if (status == Success && data && actual_type == type && actual_format == 32 && items >= 1) {
    value = *reinterpret_cast<unsigned long*>(data);  // format-32 items arrive as longs
  }
  if (data) XFree(data);
  return value;
}

}  // namespace

std::int32_t application_id(std::int32_t pid, Window leader) {
  if (pid > 0) return pid;
  return -static_cast<std::int32_t>(leader & 0x1FFFFFFF);
}

Window client_leader(Display* display, Window window) {
  const Atom leader_atom = XInternAtom(display, "WM_CLIENT_LEADER", False);
  const auto leader = read_cardinal(display, window, leader_atom, XA_WINDOW);
  return leader && *leader != None ? static_cast<Window>(*leader) : window;
}

std::optional<FrontmostApplication> frontmost_application(Display* display) {
  if (!display) return std::nullopt;
  X11ErrorTrap trap(display);
  const Atom active_atom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const auto active = read_cardinal(display, DefaultRootWindow(display), active_atom, XA_WINDOW);
  if (!active || *active == None) return std::nullopt;
  const auto window = static_cast<Window>(*active);

  FrontmostApplication app;
  if (auto pid = read_cardinal(display, window, pid_atom, XA_CARDINAL); pid && *pid <= INT32_MAX) {
    app.pid = static_cast<std::int32_t>(*pid);
  }
  app.leader = client_leader(display, window);
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint)) {
    if (hint.res_name) app.instance_name = hint.res_name;
    if (hint.res_class) app.window_class = hint.res_class;
  }
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  if (trap.sync() != Success) return std::nullopt;  // the window went away meanwhile
  return app;
}

std::optional<FrontmostApplication> frontmost_application(const std::string& display_name) {
  install_x11_error_handler();
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return std::nullopt;
  auto app = frontmost_application(display);
  XCloseDisplay(display);
  return app;
}

}  // namespace quorvel::platform::x11
