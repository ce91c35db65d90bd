#include "core/async_mutex.h"

#include <algorithm>

#include "core/task.h"

namespace quorvel::core {

void AsyncMutex::Guard::unlock() {
  if (!mutex_) return;
  std::exchange(mutex_, nullptr)->release();
}

void AsyncMutex::release() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = waiters_.front();
    waiters_.pop_front();
    next->granted = true;
  }
  next->wake->notify();
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    waiters_.push_back(waiter);
  }
  try {
    co_await waiter->wake->wait();
  } catch (...) {
    bool owned = false;
    {
      std::lock_guard lock(mutex_);
      owned = waiter->granted;
      if (!owned) std::erase(waiters_, waiter);
    }
    if (owned) release();  // granted while being aborted: pass it on
    throw;
  }
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

}  // namespace quorvel::core
