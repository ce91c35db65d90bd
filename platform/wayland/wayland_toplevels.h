#pragma once

// The windows of a Wayland desktop as the compositor's foreign-toplevel protocol announces them
// (wlroots compositors such as sway): which one is activated (has the keyboard focus), its
// application id and title, and activation of one. Wayland gives a window no process id, so each
// window gets a negative id of its own for the life of the window.
//
//   auto toplevels = std::get<0>(WaylandToplevels::open(connection));
//   if (auto front = toplevels->focused()) note(front->app_id, front->id);

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "input/target/application_workspace.h"
#include "wayland/wayland_connection.h"

struct zwlr_foreign_toplevel_handle_v1;
struct wl_array;

namespace quorvel::platform::wayland {

struct FocusedToplevel {
  std::string app_id;  // empty when the window names none
  std::string title;
  std::int32_t id = 0;  // negative
  bool operator==(const FocusedToplevel&) const = default;
};

class WaylandToplevels final : public input::ApplicationWorkspace {
 public:
  // Why it cannot be: the compositor offers no foreign-toplevel protocol, or no seat.
  static std::variant<std::unique_ptr<WaylandToplevels>, std::string> open(std::shared_ptr<WaylandConnection> connection);
  ~WaylandToplevels() override;
  WaylandToplevels(const WaylandToplevels&) = delete;
  WaylandToplevels& operator=(const WaylandToplevels&) = delete;

  // The activated window, as of the compositor's latest announcement; none when no window is.
  std::optional<FocusedToplevel> focused();

  std::int32_t frontmost_pid() override;
  bool is_running(std::int32_t id) override;
  bool activate(std::int32_t id) override;

  // Listener entry points (connection thread).
  struct Window;
  void window_made(zwlr_foreign_toplevel_handle_v1* handle);
  void window_title(zwlr_foreign_toplevel_handle_v1* handle, const char* title);
  void window_app_id(zwlr_foreign_toplevel_handle_v1* handle, const char* app_id);
  void window_state(zwlr_foreign_toplevel_handle_v1* handle, const wl_array* state);
  void window_done(zwlr_foreign_toplevel_handle_v1* handle);
  void window_closed(zwlr_foreign_toplevel_handle_v1* handle);

 private:
  explicit WaylandToplevels(std::shared_ptr<WaylandConnection> connection);
  // Announcements the compositor sent so far have been handled.
  void catch_up();

  std::shared_ptr<WaylandConnection> connection_;
  std::mutex mutex_;
  std::map<zwlr_foreign_toplevel_handle_v1*, std::unique_ptr<Window>> windows_;
  std::int32_t next_id_ = -1;
};

}  // namespace quorvel::platform::wayland
