#pragma once

// The running applications of an X11 desktop through the window manager's EWMH properties:
// the frontmost one from `_NET_ACTIVE_WINDOW`, applications by the `_NET_WM_PID` of their
// client windows (or, for applications that announce no process id, by the client leader that
// application_id() names) (`_NET_CLIENT_LIST_STACKING`, else `_NET_CLIENT_LIST`, else the root's
// children), and activation as a `_NET_ACTIVE_WINDOW` request to the window manager. One
// connection of its own, used by one caller at a time.
//
//   auto workspace = std::get<0>(X11Workspace::open(""));
//   if (workspace->frontmost_pid() != pid) workspace->activate(pid);

// Before Xlib, whose macros (Bool, None) clash with names in it.
#include "core/app_handle.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "input/target/application_workspace.h"

namespace quorvel::platform::x11 {

class X11Workspace final : public input::ApplicationWorkspace {
 public:
  // The desktop on `display_name` (empty: DISPLAY), or why it cannot be reached.
  static std::variant<std::unique_ptr<X11Workspace>, std::string> open(const std::string& display_name);
  ~X11Workspace() override;
  X11Workspace(const X11Workspace&) = delete;
  X11Workspace& operator=(const X11Workspace&) = delete;

  std::int32_t frontmost_pid() override;
  bool is_running(std::int32_t pid) override;
  // Sent with the pager's source indication, which window managers' focus-stealing prevention
  // lets through: the user is brought back to where the dictation started.
  bool activate(std::int32_t pid) override;

 private:
  explicit X11Workspace(Display* display);
  // The topmost client window of the application `id` names (application_id).
  std::optional<Window> window_of(std::int32_t id);

  Display* display_;
  std::atomic<bool> lost_{false};
  std::mutex mutex_;
};

// Registers an X11Workspace on `display_name` as the application's input::ApplicationWorkspace
// (a registered one is kept); why the display cannot be reached, or none.
std::optional<std::string> install_x11_workspace(const core::AppHandle& app, const std::string& display_name);

}  // namespace quorvel::platform::x11
