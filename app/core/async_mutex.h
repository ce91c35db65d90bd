#pragma once

// A mutex for tasks: waiting for it suspends the task instead of blocking its thread, waiters
// are served in arrival order, and an aborted waiter leaves the queue.
//
//   AsyncMutex warm_slot;
//   { auto guard = co_await warm_slot.lock(); /* ... */ }   // released by the guard

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/notifier.h"
#include "core/task_fwd.h"

namespace quorvel::core {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    bool owns_lock() const noexcept { return mutex_ != nullptr; }
    void unlock();

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Task<Guard> lock();
  std::optional<Guard> try_lock();

 private:
  struct Waiter {
    std::shared_ptr<Notifier> wake = Notifier::create();
    bool granted = false;
  };
  // Hands the lock to the next waiter, or frees it.
  void release();

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace quorvel::core
