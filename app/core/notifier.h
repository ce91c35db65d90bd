#pragma once

// Wakes one waiting task from any thread. A notify() that comes before the wait is kept, so a
// task that checks its condition and then waits never misses a wake-up.
//
//   notifier->notify();              // any thread
//   co_await notifier->wait();       // the waiting task; resumes on its own executor
//
// The wait is a timer wait of the task's executor, so a runtime that shuts down destroys the
// suspended task (its destructors run) instead of leaking it. The waiting task must run on a
// strand, as every task of Runtime::spawn does.

#include <memory>
#include <mutex>

#include "core/task_fwd.h"

namespace quorvel::core {

class Notifier : public std::enable_shared_from_this<Notifier> {
 public:
  static std::shared_ptr<Notifier> create() { return std::shared_ptr<Notifier>(new Notifier()); }

  void notify();
  // Completes at the first notify() since the previous wait; an aborted task leaves it at once.
  Task<void> wait();

 private:
  struct Timer;
  Notifier() = default;
  std::mutex mutex_;
  bool pending_ = false;
  // Owned by the waiting task's frame, which the runtime may destroy without resuming it.
  std::weak_ptr<Timer> timer_;
};

}  // namespace quorvel::core
