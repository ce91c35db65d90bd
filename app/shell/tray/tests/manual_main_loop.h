#pragma once

// A main loop the test drives: posts queue up until run_pending() runs them on the test thread.

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/main_loop.h"

namespace quorvel::shell::tray::testing {

class ManualMainLoop final : public core::MainLoop {
 public:
  bool post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(fn));
    return true;
  }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }
  void run() override { run_pending(); }
  void quit() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

  std::size_t queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  // Runs what is queued now, and what those tasks queue, until the queue is empty.
  void run_pending() {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      next();
    }
  }
  // Runs only the tasks queued now.
  void run_one() {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    next();
  }

 private:
  const std::thread::id main_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
};

}  // namespace quorvel::shell::tray::testing
