#pragma once

// Time as every time-dependent component sees it: steady and wall time, blocking sleeps and
// timed condition waits for threads, and sleeps for coroutine tasks. Components take a Clock
// so tests drive their timeouts with a ManualClock:
//
//   auto clock = std::make_shared<ManualClock>();
//   std::thread waiter([&] { clock->sleep_for(60s); done = true; });
//   clock->wait_for_waiters(1);
//   clock->advance(60s);  // the sleeper wakes at once, in real time

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/task_fwd.h"

namespace quorvel::core {

class Clock {
 public:
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  virtual time_point now() const = 0;
  virtual std::chrono::system_clock::time_point system_now() const = 0;
  // Blocks the calling thread.
  virtual void sleep_for(duration d) = 0;
  // Waits on `cv` (whose mutex `lock` holds) until `ready()` or the deadline on this clock;
  // returns ready().
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                          const std::function<bool()>& ready) = 0;
  // Suspends the calling task; an aborted task leaves the sleep at once.
  virtual Task<void> sleep(duration d) = 0;
  // Suspends the calling task until `deadline` on this clock; at once when it has passed.
  virtual Task<void> sleep_until(time_point deadline) = 0;

  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, duration timeout,
                const std::function<bool()>& ready) {
    return wait_until(lock, cv, now() + timeout, ready);
  }
  duration since(time_point earlier) const { return now() - earlier; }

  // The process-wide real clock.
  static std::shared_ptr<Clock> system();
};

class SystemClock final : public Clock {
 public:
  time_point now() const override;
  std::chrono::system_clock::time_point system_now() const override;
  void sleep_for(duration d) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                  const std::function<bool()>& ready) override;
  Task<void> sleep(duration d) override;
  Task<void> sleep_until(time_point deadline) override;
};

// A clock that moves only when told to. Sleepers, timed waits and task sleeps wake as soon as
// advance() passes their deadline.
class ManualClock final : public Clock {
 public:
  ManualClock();

  time_point now() const override;
  std::chrono::system_clock::time_point system_now() const override;
  void sleep_for(duration d) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                  const std::function<bool()>& ready) override;
  Task<void> sleep(duration d) override;
  // The deadline is kept as given, so an advance() between reading now() and sleeping is not lost.
  Task<void> sleep_until(time_point deadline) override;

  void advance(duration d);
  void set_system_now(std::chrono::system_clock::time_point t);
  // Threads and tasks currently waiting on this clock.
  std::size_t waiters() const;
  // Blocks (in real time) until at least `count` waiters wait on this clock.
  void wait_for_waiters(std::size_t count) const;
  // Blocks (in real time) until `count` waiters wait for exactly `deadline`. Unlike a waiter count,
  // this cannot be met by a waiter that advance() has already woken, or by an unrelated one.
  void wait_for_deadline(time_point deadline, std::size_t count = 1) const;

 private:
  using AlarmId = std::uint64_t;
  AlarmId add_alarm(time_point deadline, std::function<void()> fire);
  void cancel_alarm(AlarmId id);

  struct ExternalWait {
    std::mutex* mutex;
    std::condition_variable* cv;
  };
  struct Alarm {
    time_point deadline;
    std::function<void()> fire;
  };

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  time_point now_;
  std::chrono::system_clock::time_point system_now_;
  std::size_t waiters_ = 0;
  // Deadlines of the threads waiting in sleep_for() and wait_until().
  std::multiset<time_point> deadlines_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, ExternalWait> external_;
  std::map<AlarmId, Alarm> alarms_;
};

}  // namespace quorvel::core
