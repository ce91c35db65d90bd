#include "core/app_handle.h"

#include <mutex>

#include "core/clock.h"
#include "core/events.h"
#include "core/runtime.h"

namespace quorvel::core {

struct AppHandle::Inner {
  AppInfo info;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<MainLoop> main_loop;
  StateRegistry states;
  EventHub events;
  std::mutex paths_mutex;
  PathHooks paths;
};

AppHandle AppHandle::create(AppOptions options) {
  auto inner = std::make_shared<Inner>();
  inner->info = std::move(options.info);
  if (options.runtime) {
    inner->runtime = std::move(options.runtime);
    inner->clock = options.clock ? std::move(options.clock) : inner->runtime->clock_ptr();
  } else {
    inner->clock = options.clock ? std::move(options.clock) : Clock::system();
    Runtime::Options runtime_options;
    runtime_options.clock = inner->clock;
    inner->runtime = std::make_shared<Runtime>(runtime_options);
  }
  inner->main_loop = options.main_loop ? std::move(options.main_loop) : std::make_shared<PlainMainLoop>();
  inner->paths = std::move(options.paths);
  return AppHandle(std::move(inner));
}

const AppInfo& AppHandle::info() const { return inner_->info; }
StateRegistry& AppHandle::states() const { return inner_->states; }

bool AppHandle::emit(std::string name, json::Json payload) const {
  return inner_->events.emit(std::move(name), std::move(payload));
}

bool AppHandle::emit_to(std::string window_label, std::string name, json::Json payload) const {
  return inner_->events.emit_to(std::move(window_label), std::move(name), std::move(payload));
}

EventHub::ListenerId AppHandle::listen(std::string name, EventHub::Listener listener) const {
  return inner_->events.listen(std::move(name), std::move(listener));
}

void AppHandle::unlisten(EventHub::ListenerId id) const { inner_->events.unlisten(id); }
EventHub& AppHandle::events() const { return inner_->events; }

MainLoop& AppHandle::main_loop() const { return *inner_->main_loop; }

bool AppHandle::run_on_main_thread(std::function<void()> fn) const { return inner_->main_loop->post(std::move(fn)); }

Runtime& AppHandle::runtime() const { return *inner_->runtime; }
Clock& AppHandle::clock() const { return *inner_->clock; }
std::shared_ptr<Clock> AppHandle::clock_ptr() const { return inner_->clock; }

void AppHandle::set_paths(PathHooks hooks) const {
  std::lock_guard lock(inner_->paths_mutex);
  inner_->paths = std::move(hooks);
}

namespace {

std::filesystem::path resolve(std::mutex& mutex, const std::function<std::filesystem::path()>& hook,
                              const char* what) {
  std::function<std::filesystem::path()> copy;
  {
    std::lock_guard lock(mutex);
    copy = hook;
  }
  if (!copy) throw std::runtime_error(std::string(what) + " is not configured");
  return copy();
}

}  // namespace

std::filesystem::path AppHandle::app_data_dir() const {
  return resolve(inner_->paths_mutex, inner_->paths.app_data_dir, "app data directory");
}

std::filesystem::path AppHandle::app_log_dir() const {
  return resolve(inner_->paths_mutex, inner_->paths.app_log_dir, "app log directory");
}

std::filesystem::path AppHandle::resource_dir() const {
  return resolve(inner_->paths_mutex, inner_->paths.resource_dir, "resource directory");
}

void AppHandle::shutdown() const {
  inner_->main_loop->quit();
  inner_->runtime->shutdown();
  inner_->states.clear();
}

std::filesystem::path AppHandle::resolve_resource(const std::filesystem::path& relative) const {
  return resource_dir() / relative;
}

}  // namespace quorvel::core
