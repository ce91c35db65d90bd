#pragma once

// A clock that moves only by being slept on: every sleep or timed wait moves it forward by its
// duration at once, so loops that poll on the clock run instantly and deterministically.

#include <chrono>
#include <mutex>

#include "core/clock.h"
#include "core/task.h"

namespace quorvel::orvana::testing {

class SteppingClock final : public core::Clock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  std::chrono::system_clock::time_point system_now() const override {
    std::lock_guard lock(mutex_);
    return system_now_;
  }
  void sleep_for(duration d) override { advance(d); }
  bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, time_point deadline,
                  const std::function<bool()>& ready) override {
    if (!ready()) advance_to(deadline);
    return ready();
  }
  core::Task<void> sleep(duration d) override {
    advance(d);
    co_return;
  }
  core::Task<void> sleep_until(time_point deadline) override {
    advance_to(deadline);
    co_return;
  }

  // Time since the clock was made.
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now() - start_);
  }

 private:
  void advance(duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
    system_now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  void advance_to(time_point deadline) {
    const time_point current = now();
    if (deadline > current) advance(deadline - current);
  }

  mutable std::mutex mutex_;
  const time_point start_ = time_point{} + std::chrono::hours(1);
  time_point now_ = start_;
  std::chrono::system_clock::time_point system_now_{std::chrono::seconds(1736107632)};
};

}  // namespace quorvel::orvana::testing
