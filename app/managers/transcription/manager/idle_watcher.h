#pragma once

// A thread that calls `pass` once per interval on the given clock until it is stopped. stop()
// wakes a sleeping watcher at once and joins it; called on the watcher's own thread (when a pass
// released the last owner of what the watcher serves), it detaches instead, and the thread ends
// after that pass.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/clock.h"

namespace quorvel::managers::transcription {

class IdleWatcher {
 public:
  IdleWatcher(std::shared_ptr<core::Clock> clock, core::Clock::duration interval, std::function<void()> pass);
  ~IdleWatcher();
  IdleWatcher(const IdleWatcher&) = delete;
  IdleWatcher& operator=(const IdleWatcher&) = delete;

  void stop();

 private:
  // Shared with the thread, so that a detached thread never outlives what it reads.
  struct State {
    std::shared_ptr<core::Clock> clock;
    core::Clock::duration interval;
    std::function<void()> pass;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
  };
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace quorvel::managers::transcription
