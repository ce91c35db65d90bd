#pragma once

// A cheap, copyable handle to the running application: shared state by type, events, the main
// thread, the async runtime and clock, and the folder hooks that start-up fills in.
//
//   AppHandle app = AppHandle::create({.info = {"Quorvel", "0.1.0", "com.quorvel.app"}});
//   app.manage(std::make_shared<HistoryManager>(...));
//   auto history = app.state<HistoryManager>();     // stops the program if never managed
//   app.emit("history-updated", json::Json::object());
//   app.run_on_main_thread([] { show_overlay(); });
//   bool light = app.run_on_main_thread_and_wait([] { return window_is_light(); });

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "core/event_listener.h"
#include "core/json_fwd.h"
#include "core/main_loop.h"
#include "core/state_registry.h"

namespace quorvel::core {

class Clock;
class EventHub;
class Runtime;

struct AppInfo {
  std::string name{};
  std::string version{};
  std::string identifier{};
};

// Folder resolution, provided by start-up. A hook that is not set fails with
// "<folder> is not configured".
struct PathHooks {
  std::function<std::filesystem::path()> app_data_dir{};
  std::function<std::filesystem::path()> app_log_dir{};
  std::function<std::filesystem::path()> resource_dir{};
};

class MainThreadUnavailable : public std::runtime_error {
 public:
  MainThreadUnavailable() : std::runtime_error("main thread is not running") {}
};

struct AppOptions {
  AppInfo info{};
  std::shared_ptr<MainLoop> main_loop{};  // default: a PlainMainLoop
  std::shared_ptr<Runtime> runtime{};     // default: a new runtime on `clock`
  std::shared_ptr<Clock> clock{};         // default: the system clock (or the runtime's)
  PathHooks paths{};
};

class AppHandle {
 public:
  static AppHandle create(AppOptions options = {});

  const AppInfo& info() const;

  // Shared state.
  template <typename T>
  bool manage(std::shared_ptr<T> value) const {
    return states().manage<T>(std::move(value));
  }
  template <typename T>
  std::shared_ptr<T> try_state() const {
    return states().try_state<T>();
  }
  template <typename T>
  std::shared_ptr<T> state() const {
    return states().state<T>();
  }

  // Events; see EventHub.
  bool emit(std::string name, json::Json payload) const;
  bool emit_to(std::string window_label, std::string name, json::Json payload) const;
  ListenerId listen(std::string name, Listener listener) const;
  void unlisten(ListenerId id) const;
  EventHub& events() const;

  // Main thread.
  MainLoop& main_loop() const;
  // Queues `fn` for the main thread; false when the main loop has ended.
  bool run_on_main_thread(std::function<void()> fn) const;
  // Runs `fn` on the main thread and returns its result (or rethrows its exception); inline when
  // already there. Throws MainThreadUnavailable when the main loop has ended.
  template <typename F, typename R = std::invoke_result_t<F&>>
  R run_on_main_thread_and_wait(F fn) const {
    if (main_loop().is_main_thread()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto result = task->get_future();
    if (!main_loop().post([task] { (*task)(); })) throw MainThreadUnavailable();
    try {
      return result.get();
    } catch (const std::future_error&) {
      throw MainThreadUnavailable();
    }
  }

  Runtime& runtime() const;
  Clock& clock() const;
  std::shared_ptr<Clock> clock_ptr() const;

  // Folders.
  void set_paths(PathHooks hooks) const;
  std::filesystem::path app_data_dir() const;
  std::filesystem::path app_log_dir() const;
  std::filesystem::path resource_dir() const;
  std::filesystem::path resolve_resource(const std::filesystem::path& relative) const;

  // Ends the run: quits the main loop, stops the runtime and drops every shared state (states
  // often hold a handle themselves). Call from the main thread, never from a runtime thread.
  void shutdown() const;

  struct Inner;

 private:
  explicit AppHandle(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  StateRegistry& states() const;
  std::shared_ptr<Inner> inner_;
};

}  // namespace quorvel::core
