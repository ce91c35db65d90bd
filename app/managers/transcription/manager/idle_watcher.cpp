#include "managers/transcription/manager/idle_watcher.h"

#include <cstdlib>
#include <system_error>

#include "managers/transcription/manager/manager_log.h"

namespace quorvel::managers::transcription {

IdleWatcher::IdleWatcher(std::shared_ptr<core::Clock> clock, core::Clock::duration interval,
                         std::function<void()> pass)
    : state_(std::make_shared<State>()) {
  state_->clock = std::move(clock);
  state_->interval = interval;
  state_->pass = std::move(pass);
  try {
    thread_ = std::thread([state = state_] { run(state); });
  } catch (const std::system_error&) {
    kManagerLog.error("failed to spawn thread");
    std::abort();
  }
}

IdleWatcher::~IdleWatcher() { stop(); }

void IdleWatcher::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  thread_.join();
  kManagerLog.debug("Idle watcher thread joined successfully");
}

void IdleWatcher::run(const std::shared_ptr<State>& state) {
  kManagerLog.debug("Idle watcher thread started");
  while (true) {
    {
      std::unique_lock lock(state->mutex);
      if (state->clock->wait_for(lock, state->wake, state->interval, [&] { return state->stopping; })) break;
    }
    state->pass();
    std::lock_guard lock(state->mutex);
    if (state->stopping) break;
  }
  kManagerLog.debug("Idle watcher thread shutting down gracefully");
}

}  // namespace quorvel::managers::transcription
