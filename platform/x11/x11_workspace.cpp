#include "x11/x11_workspace.h"

#include <X11/Xatom.h>

#include <fmt/format.h>

#include <vector>

#include "x11/x11_error_trap.h"
#include "x11/x11_frontmost_window.h"

namespace quorvel::platform::x11 {
namespace {

// The source indication of a pager in a `_NET_ACTIVE_WINDOW` request.
constexpr long kPagerSource = 2;

// Every 32-bit item of `window`'s `property` of `type`; none when the property is not set.
std::optional<std::vector<unsigned long>> read_list(Display* display, Window window, Atom property, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actual_type,
                                        &actual_format, &items, &remaining, &data);
  std::optional<std::vector<unsigned long>> list;
  if (status == Success && actual_type == type && actual_format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);  // format-32 items arrive as longs
    list.emplace(values, values + items);
  }
  if (data) XFree(data);
  return list;
}

// Client windows, bottom first.
std::vector<Window> client_windows(Display* display) {
  const Window root = DefaultRootWindow(display);
  for (const char* name : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"}) {
    if (auto list = read_list(display, root, XInternAtom(display, name, False), XA_WINDOW)) {
      return {list->begin(), list->end()};
    }
  }
  Window root_return = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> windows;
  if (XQueryTree(display, root, &root_return, &parent, &children, &count)) windows.assign(children, children + count);
  if (children) XFree(children);
  return windows;
}

}  // namespace

std::variant<std::unique_ptr<X11Workspace>, std::string> X11Workspace::open(const std::string& display_name) {
  install_x11_error_handler();
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return fmt::format("Cannot open the X display '{}'", display_name);
  return std::unique_ptr<X11Workspace>(new X11Workspace(display));
}

X11Workspace::X11Workspace(Display* display) : display_(display) { survive_connection_loss(display_, &lost_); }

X11Workspace::~X11Workspace() { XCloseDisplay(display_); }

std::int32_t X11Workspace::frontmost_pid() {
  std::lock_guard lock(mutex_);
  if (lost_) return 0;
  const auto app = frontmost_application(display_);
  return app ? application_id(*app) : 0;
}

bool X11Workspace::is_running(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  return window_of(pid).has_value();
}

bool X11Workspace::activate(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  const auto window = window_of(pid);
  if (!window) return false;
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = *window;
  request.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  request.xclient.format = 32;
  request.xclient.data.l[0] = kPagerSource;
  request.xclient.data.l[1] = CurrentTime;
  request.xclient.data.l[2] = None;
  X11ErrorTrap trap(display_);
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &request);
  return trap.sync() == Success;
}

std::optional<Window> X11Workspace::window_of(std::int32_t id) {
  if (lost_ || id == 0) return std::nullopt;
  X11ErrorTrap trap(display_);
  const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
  const std::vector<Window> windows = client_windows(display_);
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    // A window destroyed meanwhile has no property to read and is skipped.
    const auto announced = read_list(display_, *it, pid_atom, XA_CARDINAL);
    const std::int32_t pid =
        announced && !announced->empty() && announced->front() <= INT32_MAX ? static_cast<std::int32_t>(announced->front()) : 0;
    if (id > 0) {
      if (pid == id) return *it;
      continue;
    }
    XWindowAttributes attributes;
    if (pid == 0 && XGetWindowAttributes(display_, *it, &attributes) &&  // a stale entry is skipped
        application_id(0, client_leader(display_, *it)) == id) {
      return *it;
    }
  }
  trap.sync();
  return std::nullopt;
}

std::optional<std::string> install_x11_workspace(const core::AppHandle& app, const std::string& display_name) {
  if (app.try_state<input::ApplicationWorkspace>()) return std::nullopt;
  auto opened = X11Workspace::open(display_name);
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  app.manage<input::ApplicationWorkspace>(std::shared_ptr<input::ApplicationWorkspace>(std::move(std::get<0>(opened))));
  return std::nullopt;
}

}  // namespace quorvel::platform::x11
