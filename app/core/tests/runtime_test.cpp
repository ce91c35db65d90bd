#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include "core/channel.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/log_capture.h"
#include "core/runtime.h"

using namespace std::chrono_literals;
using quorvel::core::JoinError;
using quorvel::core::JoinHandle;
using quorvel::core::ManualClock;
using quorvel::core::Runtime;
using quorvel::core::Task;

namespace {

struct CountingGuard {
  std::atomic<int>* ran;
  ~CountingGuard() { ran->fetch_add(1); }
};

// Counts its destruction once, wherever it was moved to (a coroutine parameter lives in the frame).
struct MovableGuard {
  explicit MovableGuard(std::atomic<int>& ran) : ran(&ran) {}
  MovableGuard(MovableGuard&& other) noexcept : ran(std::exchange(other.ran, nullptr)) {}
  MovableGuard& operator=(MovableGuard&&) = delete;
  ~MovableGuard() {
    if (ran) ran->fetch_add(1);
  }
  std::atomic<int>* ran;
};

}  // namespace

TEST(Runtime, SpawnedTaskReturnsItsValue) {
  Runtime rt;
  auto h = rt.spawn([]() -> Task<int> { co_return 7; }());
  EXPECT_EQ(h.wait(), 7);
  auto outer = rt.spawn([](Runtime& rt) -> Task<int> {
    auto inner = rt.spawn([]() -> Task<int> { co_return 5; }());
    co_return co_await inner.join() + 1;
  }(rt));
  EXPECT_EQ(outer.wait(), 6);
}

TEST(Runtime, AbortedTaskRunsItsGuards) {
  auto clock = std::make_shared<ManualClock>();
  Runtime rt({.worker_threads = 2, .blocking_threads = 1, .clock = clock});
  std::atomic<int> guards{0};
  std::atomic<bool> after_sleep{false};
  auto h = rt.spawn([](Runtime& rt, std::atomic<int>& guards, std::atomic<bool>& after_sleep) -> Task<void> {
    CountingGuard g{&guards};
    co_await rt.sleep(3600s);
    after_sleep = true;
  }(rt, guards, after_sleep));
  clock->wait_for_waiters(1);
  h.abort();
  try {
    h.wait();
    FAIL() << "aborted task reported success";
  } catch (const JoinError& e) {
    EXPECT_TRUE(e.is_cancelled()) << e.what();
  }
  EXPECT_EQ(guards.load(), 1);
  EXPECT_FALSE(after_sleep.load());
  EXPECT_EQ(clock->waiters(), 0u);
}

TEST(Runtime, AbortTakesEffectAtNextSuspensionPoint) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  std::atomic<bool> started{false}, release{false};
  std::atomic<int> steps{0};
  auto h = rt.spawn([](std::atomic<bool>& started, std::atomic<bool>& release, std::atomic<int>& steps) -> Task<void> {
    started = true;
    while (!release) std::this_thread::yield();  // runs without suspending
    steps = 1;
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 1h);
    co_await t.async_wait(boost::asio::use_awaitable);
    steps = 2;
  }(started, release, steps));
  while (!started) std::this_thread::yield();
  h.abort();
  release = true;
  EXPECT_THROW(h.wait(), JoinError);
  EXPECT_EQ(steps.load(), 1);
}

TEST(Runtime, EscapingExceptionIsLoggedAndReportedToTheAwaiter) {
  auto capture = std::make_shared<quorvel::core::log::CapturingSink>();
  quorvel::core::log::ScopedSink attached(capture);
  Runtime rt;
  auto h = rt.spawn([]() -> Task<int> {
    throw std::runtime_error("boom");
    co_return 1;
  }());
  try {
    h.wait();
    FAIL() << "no error";
  } catch (const JoinError& e) {
    EXPECT_FALSE(e.is_cancelled());
    EXPECT_EQ(std::string(e.what()), "task " + std::to_string(h.id()) + " failed: boom");
  }
  EXPECT_TRUE(capture->contains(quorvel::core::log::Level::Error, "task " + std::to_string(h.id()) + " failed: boom"));
  // The runtime still works afterwards.
  EXPECT_EQ(rt.spawn([]() -> Task<int> { co_return 2; }()).wait(), 2);
}

TEST(Runtime, BlockingPoolRunsWorkAndReportsFailures) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 2});
  auto main_id = std::this_thread::get_id();
  auto h = rt.spawn_blocking([main_id] { return std::this_thread::get_id() != main_id; });
  EXPECT_TRUE(h.wait());
  auto joined = rt.spawn([](Runtime& rt) -> Task<std::string> {
    try {
      co_await rt.spawn_blocking([]() -> int { throw std::runtime_error("disk gone"); }).join();
    } catch (const JoinError& e) {
      co_return std::string(e.what());
    }
    co_return std::string("no error");
  }(rt));
  EXPECT_NE(joined.wait().find("failed: disk gone"), std::string::npos);
}

TEST(Runtime, FakeClockDrivesLongSleepsQuickly) {
  auto clock = std::make_shared<ManualClock>();
  Runtime rt({.worker_threads = 2, .blocking_threads = 1, .clock = clock});
  const auto start = std::chrono::steady_clock::now();
  auto h = rt.spawn([](Runtime& rt) -> Task<int> {
    co_await rt.sleep(60s);
    co_return 1;
  }(rt));
  clock->wait_for_waiters(1);
  clock->advance(59s);
  EXPECT_FALSE(h.is_finished());
  clock->advance(1s);
  EXPECT_EQ(h.wait(), 1);
  // Far below the simulated time: nothing waited for real (speed itself is not measured here).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(Runtime, ShutdownDestroysSuspendedTasksAndRunsTheirGuards) {
  auto clock = std::make_shared<ManualClock>();
  std::atomic<int> guards{0};
  auto [tx, rx] = quorvel::core::unbounded_channel<int>();
  {
    Runtime rt({.worker_threads = 2, .blocking_threads = 1, .clock = clock});
    std::latch entered{3};
    rt.spawn([](Runtime& rt, std::atomic<int>& guards, std::latch& entered) -> Task<void> {
      CountingGuard g{&guards};
      entered.count_down();
      co_await rt.sleep(1h);
    }(rt, guards, entered));
    rt.spawn([](quorvel::core::Receiver<int> rx, std::atomic<int>& guards, std::latch& entered) -> Task<void> {
      CountingGuard g{&guards};
      entered.count_down();
      co_await rx.recv();
    }(std::move(rx), guards, entered));
    auto system_sleep = rt.spawn([](std::atomic<int>& guards, std::latch& entered) -> Task<void> {
      CountingGuard g{&guards};
      entered.count_down();
      co_await quorvel::core::Clock::system()->sleep(1h);
    }(guards, entered));
    // Each task holds its guard before it suspends; a task that has not started has no guard yet.
    entered.wait();
    clock->wait_for_waiters(1);
  }
  EXPECT_EQ(guards.load(), 3);
}

TEST(Runtime, ShutdownDestroysTheFramesOfTasksThatHaveNotStarted) {
  std::atomic<int> dropped{0};
  constexpr int kTasks = 64;
  {
    Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    for (int i = 0; i < kTasks; ++i) {
      rt.spawn([]([[maybe_unused]] MovableGuard g, Runtime& rt) -> Task<void> { co_await rt.sleep(1h); }(MovableGuard{dropped}, rt));
    }
  }
  // Started or still queued at shutdown, every frame (and so its parameter) is destroyed exactly once.
  EXPECT_EQ(dropped.load(), kTasks);
}

TEST(Runtime, SpawnAfterShutdownReportsCancelledInsteadOfHanging) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  rt.shutdown();
  auto task = rt.spawn([]() -> Task<int> { co_return 1; }());
  auto work = rt.spawn_blocking([] { return 2; });
  EXPECT_THROW(task.wait(), JoinError);
  EXPECT_THROW(work.wait(), JoinError);
}
