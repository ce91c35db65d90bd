#include "managers/model/download/range_window.h"

#include <utility>

#include "core/task.h"

namespace quorvel::managers {

core::Task<void> RangeWindow::wait_turn(std::size_t k) {
  const auto wake = core::Notifier::create();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || k < head_ + ahead_) co_return;
      waiting_.push_back(wake);
    }
    co_await wake->wait();
  }
}

void RangeWindow::advance(std::size_t head) {
  std::unique_lock lock(mutex_);
  if (head <= head_) return;
  head_ = head;
  wake_all(std::move(lock));
}

void RangeWindow::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  wake_all(std::move(lock));
}

void RangeWindow::wake_all(std::unique_lock<std::mutex> lock) {
  auto waiting = std::exchange(waiting_, {});
  lock.unlock();
  for (const auto& wake : waiting) wake->notify();
}

}  // namespace quorvel::managers
