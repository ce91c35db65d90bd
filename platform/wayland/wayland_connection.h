#pragma once

// A connection to the Wayland compositor with the one thread that uses it: the thread reads and
// dispatches the compositor's events as they arrive and runs, between them, the jobs other threads
// hand it, so listeners and requests never run on two threads at once. The globals this layer
// uses are bound when the connection opens; a compositor that does not offer one leaves it null.
//
//   auto opened = WaylandConnection::open("");
//   auto connection = std::get<0>(std::move(opened));
//   if (connection->globals().data_control) connection->run([&] { ... });

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_foreign_toplevel_manager_v1;

namespace quorvel::platform::wayland {

struct WaylandGlobals {
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* data_control = nullptr;
  std::uint32_t data_control_version = 0;
  zwp_virtual_keyboard_manager_v1* virtual_keyboards = nullptr;
  zwlr_foreign_toplevel_manager_v1* toplevels = nullptr;
};

class WaylandConnection {
 public:
  // The compositor of `display_name` (empty: WAYLAND_DISPLAY), or why it cannot be reached.
  static std::variant<std::shared_ptr<WaylandConnection>, std::string> open(const std::string& display_name);
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const { return display_; }
  const WaylandGlobals& globals() const { return globals_; }

  // Runs `job` on the connection's thread and waits for it (at once when called on that thread).
  // A job may make a roundtrip: events that arrive meanwhile are dispatched inside it.
  void run(const std::function<void()>& job);
  bool on_connection_thread() const { return std::this_thread::get_id() == thread_.get_id(); }
  // The compositor closed the connection or it broke; jobs still run, requests go nowhere.
  bool lost() const { return lost_.load(); }

 private:
  WaylandConnection(wl_display* display, int wake_read, int wake_write);
  void serve();
  void drain_wake_pipe();

  wl_display* display_;
  wl_registry* registry_ = nullptr;
  WaylandGlobals globals_;
  int wake_read_;
  int wake_write_;
  std::atomic<bool> lost_{false};

  std::mutex callers_mutex_;  // one job at a time
  std::mutex mutex_;
  std::condition_variable job_changed_;
  const std::function<void()>* job_ = nullptr;
  bool job_done_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvel::platform::wayland
