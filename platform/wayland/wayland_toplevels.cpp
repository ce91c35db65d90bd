#include "wayland/wayland_toplevels.h"

#include <wayland-client.h>

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace quorvel::platform::wayland {

struct WaylandToplevels::Window {
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  std::int32_t id = 0;
  // As of the last `done`, and as announced since.
  FocusedToplevel shown;
  bool activated = false;
  FocusedToplevel pending;
  bool pending_activated = false;
};

namespace {

WaylandToplevels& toplevels_of(void* data) { return *static_cast<WaylandToplevels*>(data); }

void on_title(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* title) {
  toplevels_of(data).window_title(handle, title);
}
void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* app_id) {
  toplevels_of(data).window_app_id(handle, app_id);
}
void on_output_enter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void on_output_leave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void on_state(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* state) {
  toplevels_of(data).window_state(handle, state);
}
void on_done(void* data, zwlr_foreign_toplevel_handle_v1* handle) { toplevels_of(data).window_done(handle); }
void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) { toplevels_of(data).window_closed(handle); }
void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
constexpr zwlr_foreign_toplevel_handle_v1_listener kWindowListener{on_title,  on_app_id, on_output_enter,
                                                                   on_output_leave, on_state, on_done,
                                                                   on_closed, on_parent};

void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
  if (!data) {
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
    return;
  }
  toplevels_of(data).window_made(handle);
}
void on_finished(void*, zwlr_foreign_toplevel_manager_v1*) {}
constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener{on_toplevel, on_finished};

}  // namespace

std::variant<std::unique_ptr<WaylandToplevels>, std::string> WaylandToplevels::open(
    std::shared_ptr<WaylandConnection> connection) {
  const auto& globals = connection->globals();
  if (!globals.toplevels) return std::string("the compositor does not announce its windows");
  if (!globals.seat) return std::string("the compositor announces no seat");
  std::unique_ptr<WaylandToplevels> toplevels(new WaylandToplevels(connection));
  auto* raw = toplevels.get();
  connection->run([&] {
    zwlr_foreign_toplevel_manager_v1_add_listener(globals.toplevels, &kManagerListener, raw);
    wl_display_roundtrip(connection->display());
  });
  return toplevels;
}

WaylandToplevels::WaylandToplevels(std::shared_ptr<WaylandConnection> connection) : connection_(std::move(connection)) {}

WaylandToplevels::~WaylandToplevels() {
  connection_->run([&] {
    std::lock_guard lock(mutex_);
    for (auto& [handle, window] : windows_) zwlr_foreign_toplevel_handle_v1_destroy(handle);
    windows_.clear();
    // The manager stays bound with the connection; later announcements find no listener data.
    wl_proxy_set_user_data(reinterpret_cast<wl_proxy*>(connection_->globals().toplevels), nullptr);
  });
}

void WaylandToplevels::window_made(zwlr_foreign_toplevel_handle_v1* handle) {
  std::lock_guard lock(mutex_);
  auto window = std::make_unique<Window>();
  window->handle = handle;
  window->id = next_id_--;
  window->shown.id = window->pending.id = window->id;
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kWindowListener, this);
  windows_[handle] = std::move(window);
}

void WaylandToplevels::window_title(zwlr_foreign_toplevel_handle_v1* handle, const char* title) {
  std::lock_guard lock(mutex_);
  if (auto found = windows_.find(handle); found != windows_.end()) found->second->pending.title = title;
}

void WaylandToplevels::window_app_id(zwlr_foreign_toplevel_handle_v1* handle, const char* app_id) {
  std::lock_guard lock(mutex_);
  if (auto found = windows_.find(handle); found != windows_.end()) found->second->pending.app_id = app_id;
}

void WaylandToplevels::window_state(zwlr_foreign_toplevel_handle_v1* handle, const wl_array* state) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(handle);
  if (found == windows_.end()) return;
  bool activated = false;
  const auto* entries = static_cast<const std::uint32_t*>(state->data);
  for (std::size_t i = 0; i < state->size / sizeof(std::uint32_t); ++i) {
    if (entries[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) activated = true;
  }
  found->second->pending_activated = activated;
}

void WaylandToplevels::window_done(zwlr_foreign_toplevel_handle_v1* handle) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(handle);
  if (found == windows_.end()) return;
  found->second->shown = found->second->pending;
  found->second->activated = found->second->pending_activated;
}

void WaylandToplevels::window_closed(zwlr_foreign_toplevel_handle_v1* handle) {
  std::lock_guard lock(mutex_);
  windows_.erase(handle);
  zwlr_foreign_toplevel_handle_v1_destroy(handle);
}

void WaylandToplevels::catch_up() {
  connection_->run([&] { wl_display_roundtrip(connection_->display()); });
}

std::optional<FocusedToplevel> WaylandToplevels::focused() {
  catch_up();
  std::lock_guard lock(mutex_);
  for (const auto& [handle, window] : windows_) {
    if (window->activated) return window->shown;
  }
  return std::nullopt;
}

std::int32_t WaylandToplevels::frontmost_pid() {
  const auto front = focused();
  return front ? front->id : 0;
}

bool WaylandToplevels::is_running(std::int32_t id) {
  catch_up();
  std::lock_guard lock(mutex_);
  for (const auto& [handle, window] : windows_) {
    if (window->id == id) return true;
  }
  return false;
}

bool WaylandToplevels::activate(std::int32_t id) {
  bool found = false;
  connection_->run([&] {
    std::lock_guard lock(mutex_);
    for (const auto& [handle, window] : windows_) {
      if (window->id != id) continue;
      zwlr_foreign_toplevel_handle_v1_activate(handle, connection_->globals().seat);
      found = true;
    }
  });
  return found;
}

}  // namespace quorvel::platform::wayland
