#include "managers/transcription/manager/transcription_manager.h"

#include "core/channel.h"
#include "managers/transcription/manager/manager_log.h"
#include "managers/transcription/manager/model_state_event.h"
#include "managers/transcription/manager/unload_timeout.h"
#include "settings/settings_store.h"

namespace quorvel::managers::transcription {

using engine_supervisor::EngineSupervisor;
using engine_supervisor::LoadedInfo;
using engine_supervisor::Unloaded;

namespace {

std::int64_t elapsed_ms(const core::Clock& clock, core::Clock::time_point start) {
  const auto elapsed = clock.since(start);
  return elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

}  // namespace

std::shared_ptr<TranscriptionManager> TranscriptionManager::create(core::AppHandle app,
                                                                   std::shared_ptr<ModelRecords> models,
                                                                   TranscriptionManagerOptions options) {
  EngineSupervisor supervisor =
      options.start_supervisor ? options.start_supervisor() : EngineSupervisor::start();
  std::shared_ptr<TranscriptionManager> manager(
      new TranscriptionManager(std::move(app), std::move(models), std::move(supervisor), std::move(options)));
  std::weak_ptr<TranscriptionManager> weak = manager;
  manager->watcher_ = std::make_unique<IdleWatcher>(manager->app_.clock_ptr(), manager->options_.idle_check_interval,
                                                    [weak] {
                                                      if (auto owner = weak.lock()) owner->idle_pass();
                                                    });
  return manager;
}

std::shared_ptr<TranscriptionManager> TranscriptionManager::create(core::AppHandle app,
                                                                   std::shared_ptr<ModelManager> models,
                                                                   TranscriptionManagerOptions options) {
  return create(std::move(app), model_records_of(std::move(models)), std::move(options));
}

TranscriptionManager::TranscriptionManager(core::AppHandle app, std::shared_ptr<ModelRecords> models,
                                           EngineSupervisor supervisor, TranscriptionManagerOptions options)
    : app_(std::move(app)),
      models_(std::move(models)),
      supervisor_(std::move(supervisor)),
      options_(std::move(options)) {
  last_activity_.store(now_ms(), std::memory_order_relaxed);
}

TranscriptionManager::~TranscriptionManager() { shutdown(); }

void TranscriptionManager::shutdown() {
  if (watcher_) watcher_->stop();
  cancel_stream();
  wait_for_stream_worker();
  std::lock_guard lock(load_thread_mutex_);
  if (!load_thread_.joinable()) return;
  if (load_thread_.get_id() == std::this_thread::get_id()) {
    load_thread_.detach();
  } else {
    load_thread_.join();
  }
}

std::uint64_t TranscriptionManager::now_ms() const {
  const auto since_epoch = app_.clock().system_now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::optional<LoadedInfo> TranscriptionManager::current_model() const { return supervisor_.loaded_model(); }

core::Guarded<EngineSlot>::Lock TranscriptionManager::lock_engine() {
  auto slot = engine_.lock();
  if (slot.recovered()) kManagerLog.warn("Engine mutex was poisoned by a previous panic, recovering");
  return slot;
}

std::optional<std::string> TranscriptionManager::get_current_model() const {
  std::lock_guard lock(current_model_mutex_);
  return current_model_id_;
}

void TranscriptionManager::set_current_model(std::optional<std::string> id) {
  std::lock_guard lock(current_model_mutex_);
  current_model_id_ = std::move(id);
}

bool TranscriptionManager::has_loaded_model() {
  if (current_model()) return true;
  auto slot = lock_engine();
  return slot->engine.has_value() || slot->borrowed;
}

core::OneshotReceiver<Unloaded> TranscriptionManager::reset_engine_state() {
  supervisor_.shared()->cancel_epoch.fetch_add(1);
  return supervisor_.unload();
}

core::OneshotReceiver<Unloaded> TranscriptionManager::unload_model() {
  auto acknowledged = reset_engine_state();
  std::optional<LoadedEngine> dropped;
  {
    auto slot = lock_engine();
    dropped = std::move(slot->engine);
    slot->engine.reset();
  }
  dropped.reset();
  set_current_model(std::nullopt);
  emit_model_state(app_, ModelStateEvent::unloaded());
  return acknowledged;
}

void TranscriptionManager::unload_model_timed() {
  const auto start = app_.clock().now();
  kManagerLog.debug("Starting to unload model");
  auto acknowledged = unload_model();
  try {
    acknowledged.recv_blocking();
  } catch (const core::ChannelClosed&) {
    // The supervisor has ended; there is nothing left to wait for.
  }
  kManagerLog.debug("Model unloaded manually (took {}ms)", elapsed_ms(app_.clock(), start));
}

void TranscriptionManager::idle_pass() {
  const settings::AppSettings settings = settings::load_settings(app_);
  if (settings.model_unload_timeout == settings::ModelUnloadTimeout::Immediately) return;
  if (options_.is_recording && options_.is_recording()) {
    touch();
    return;
  }
  const auto limit = idle_limit(settings.model_unload_timeout);
  if (!limit) return;
  const std::uint64_t now = now_ms();
  const std::uint64_t last = last_activity_.load(std::memory_order_relaxed);
  const std::uint64_t idle = now > last ? now - last : 0;
  if (idle <= static_cast<std::uint64_t>(limit->count()) * 1000) return;
  // An engine borrowed by a run is in use, not idle.
  if (!current_model() && !lock_engine()->engine) return;

  const auto start = app_.clock().now();
  kManagerLog.info("Model idle for {}s (limit: {}s), unloading", idle / 1000, limit->count());
  unload_model_timed();
  kManagerLog.info("Model unloaded due to inactivity (took {}ms)", elapsed_ms(app_.clock(), start));
}

void TranscriptionManager::log_compute_devices() {
  const auto devices = engine_supervisor::list_compute_devices(*supervisor_.shared());
  if (!devices) {
    kManagerLog.warn("zelcor-engine compute devices are unavailable: {}",
                     "compute devices could not be listed (see the log for why)");
    return;
  }
  kManagerLog.info("zelcor-engine initialized with {} compute device(s): [{}]", devices->size(),
                   describe_compute_devices(*devices));
}

AvailableAccelerators TranscriptionManager::compute_devices() {
  return available_accelerators(engine_supervisor::list_compute_devices(*supervisor_.shared()));
}

}  // namespace quorvel::managers::transcription
