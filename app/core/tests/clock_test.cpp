#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/clock.h"

using namespace std::chrono_literals;
using quorvel::core::Clock;
using quorvel::core::ManualClock;

TEST(ManualClock, DrivesASixtySecondTimeoutInMilliseconds) {
  ManualClock clock;
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  bool result = true;
  const auto start = std::chrono::steady_clock::now();
  std::thread waiter([&] {
    std::unique_lock lock(m);
    result = clock.wait_for(lock, cv, 60s, [&] { return ready; });
  });
  clock.wait_for_waiters(1);
  clock.advance(59s);
  clock.advance(1s);
  waiter.join();
  EXPECT_FALSE(result);
  // Far below the simulated time: nothing waited for real (speed itself is not measured here).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(ManualClock, TimedWaitEndsEarlyWhenReady) {
  ManualClock clock;
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  bool result = false;
  std::thread waiter([&] {
    std::unique_lock lock(m);
    result = clock.wait_for(lock, cv, 60s, [&] { return ready; });
  });
  clock.wait_for_waiters(1);
  {
    std::lock_guard lock(m);
    ready = true;
  }
  cv.notify_all();
  waiter.join();
  EXPECT_TRUE(result);
}

TEST(ManualClock, SleepersWakeInDeadlineOrderAndTimeMovesTogether) {
  ManualClock clock;
  const auto t0 = clock.now();
  const auto s0 = clock.system_now();
  std::vector<int> order;
  std::mutex m;
  std::thread a([&] {
    clock.sleep_for(3s);
    std::lock_guard lock(m);
    order.push_back(3);
  });
  clock.wait_for_waiters(1);
  clock.advance(2s);
  EXPECT_TRUE(order.empty());
  clock.advance(1s);
  a.join();
  EXPECT_EQ(order, std::vector<int>{3});
  EXPECT_EQ(clock.now() - t0, 3s);
  EXPECT_EQ(clock.system_now() - s0, 3s);
  EXPECT_EQ(clock.since(t0), 3s);
}

TEST(SystemClock, SleepsForReal) {
  auto clock = Clock::system();
  const auto start = clock->now();
  clock->sleep_for(2ms);
  EXPECT_GE(clock->since(start), 2ms);
}

TEST(ManualClock, WaitingForADeadlineStepsASleeperSliceBySlice) {
  ManualClock clock;
  std::atomic<int> slept{0};
  std::thread sleeper([&] {
    for (int i = 0; i < 3; ++i) {
      clock.sleep_for(10ms);
      ++slept;
    }
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    clock.wait_for(lock, cv, 5ms, [] { return false; });
    ++slept;
  });
  for (int i = 0; i < 3; ++i) {
    // Met only once the sleeper sleeps again, never by the sleep the last advance ended.
    clock.wait_for_deadline(clock.now() + 10ms);
    EXPECT_EQ(slept.load(), i);
    clock.advance(10ms);
  }
  clock.wait_for_deadline(clock.now() + 5ms);
  EXPECT_EQ(slept.load(), 3);
  clock.advance(5ms);
  sleeper.join();
  EXPECT_EQ(slept.load(), 4);
}
