#include "wayland/wayland_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace quorvel::platform::wayland {
namespace {

void bind_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                 std::uint32_t version) {
  auto& globals = *static_cast<WaylandGlobals*>(data);
  const std::string_view which(interface);
  if (which == wl_seat_interface.name && !globals.seat) {
    globals.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (which == zwlr_data_control_manager_v1_interface.name && !globals.data_control) {
    globals.data_control_version = std::min<std::uint32_t>(version, 2);
    globals.data_control = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, globals.data_control_version));
  } else if (which == zwp_virtual_keyboard_manager_v1_interface.name && !globals.virtual_keyboards) {
    globals.virtual_keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  } else if (which == zwlr_foreign_toplevel_manager_v1_interface.name && !globals.toplevels) {
    globals.toplevels = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min<std::uint32_t>(version, 3)));
  }
}

void drop_global(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistryListener{bind_global, drop_global};

}  // namespace

std::variant<std::shared_ptr<WaylandConnection>, std::string> WaylandConnection::open(
    const std::string& display_name) {
  wl_display* display = wl_display_connect(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) {
    return fmt::format("Cannot connect to the Wayland compositor {}: {}",
                       display_name.empty() ? "of WAYLAND_DISPLAY" : display_name, std::strerror(errno));
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    const std::string error = std::strerror(errno);
    wl_display_disconnect(display);
    return "Cannot create the wake-up pipe: " + error;
  }
  std::shared_ptr<WaylandConnection> connection(new WaylandConnection(display, fds[0], fds[1]));
  connection->registry_ = wl_display_get_registry(display);
  wl_registry_add_listener(connection->registry_, &kRegistryListener, &connection->globals_);
  if (wl_display_roundtrip(display) < 0) return std::string("The Wayland compositor closed the connection");
  connection->thread_ = std::thread([raw = connection.get()] { raw->serve(); });
  return connection;
}

WaylandConnection::WaylandConnection(wl_display* display, int wake_read, int wake_write)
    : display_(display), wake_read_(wake_read), wake_write_(wake_write) {}

WaylandConnection::~WaylandConnection() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  [[maybe_unused]] const ssize_t n = ::write(wake_write_, "x", 1);
  if (thread_.joinable()) thread_.join();
  if (globals_.toplevels) zwlr_foreign_toplevel_manager_v1_destroy(globals_.toplevels);
  if (globals_.virtual_keyboards) zwp_virtual_keyboard_manager_v1_destroy(globals_.virtual_keyboards);
  if (globals_.data_control) zwlr_data_control_manager_v1_destroy(globals_.data_control);
  if (globals_.seat) wl_seat_destroy(globals_.seat);
  if (registry_) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
  ::close(wake_read_);
  ::close(wake_write_);
}

void WaylandConnection::run(const std::function<void()>& job) {
  if (on_connection_thread() || !thread_.joinable()) {
    job();
    wl_display_flush(display_);
    return;
  }
  std::lock_guard caller(callers_mutex_);
  std::unique_lock lock(mutex_);
  job_ = &job;
  job_done_ = false;
  [[maybe_unused]] const ssize_t n = ::write(wake_write_, "j", 1);
  job_changed_.wait(lock, [&] { return job_done_; });
  job_ = nullptr;
}

void WaylandConnection::drain_wake_pipe() {
  char buffer[64];
  while (::read(wake_read_, buffer, sizeof buffer) > 0) {
  }
}

void WaylandConnection::serve() {
  const int fd = wl_display_get_fd(display_);
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (stopping_) return;
      if (job_ && !job_done_) {
        const auto* job = job_;
        lock.unlock();
        (*job)();
        wl_display_flush(display_);
        lock.lock();
        job_done_ = true;
        job_changed_.notify_all();
        continue;
      }
    }
    if (lost_.load()) {
      pollfd wake{wake_read_, POLLIN, 0};
      ::poll(&wake, 1, -1);
      drain_wake_pipe();
      continue;
    }
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display_);
      lost_.store(true);
      continue;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      wl_display_cancel_read(display_);
      lost_.store(true);
      continue;
    }
    if (fds[0].revents & POLLIN) {
      if (wl_display_read_events(display_) < 0) lost_.store(true);
    } else {
      wl_display_cancel_read(display_);
      if (fds[0].revents & (POLLERR | POLLHUP)) lost_.store(true);
    }
    if (!lost_.load() && wl_display_dispatch_pending(display_) < 0) lost_.store(true);
    if (fds[1].revents & POLLIN) drain_wake_pipe();
  }
}

}  // namespace quorvel::platform::wayland
