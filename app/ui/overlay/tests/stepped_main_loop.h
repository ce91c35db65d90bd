#pragma once

// A main loop the test thread drives: posts queue up until the test runs them on its own thread;
// run_next() waits for the next one, so work that timer threads hand back is awaited without sleeps.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/main_loop.h"

namespace quorvel::ui::testing {

class SteppedMainLoop final : public core::MainLoop {
 public:
  bool post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(fn));
    }
    posted_.notify_all();
    return true;
  }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }
  void run() override { run_pending(); }
  void quit() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ++quits_;
  }
  // How often quit() was called.
  int quits() const {
    std::lock_guard lock(mutex_);
    return quits_;
  }

  std::size_t queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  // Waits for the next posted task (false when none comes within `limit`, a failure bound) and
  // runs it.
  bool run_next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::function<void()> next;
    {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_for(lock, limit, [&] { return !queue_.empty(); })) return false;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    next();
    return true;
  }
  // Runs what is queued, and what that queues, until the queue is empty.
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
  // Runs the first queued task, if any.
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
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
  int quits_ = 0;
};

}  // namespace quorvel::ui::testing
