#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/async_mutex.h"
#include "core/cancellation.h"
#include "core/channel.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "core/select.h"

using namespace std::chrono_literals;
using namespace quorvel::core;

namespace {

struct LoserGuard {
  std::atomic<int>* ran;
  ~LoserGuard() { ran->fetch_add(1); }
};

Task<int> sleep_then(Runtime& rt, Clock::duration d, int value, std::atomic<int>* guards) {
  LoserGuard g{guards};
  co_await rt.sleep(d);
  co_return value;
}

// On a runtime of one worker thread, tasks start in spawn order and each runs to its first
// suspension before the next starts: once a task spawned now has run, every task spawned before
// it waits at its first suspension (or has ended).
void reached_first_suspension(Runtime& rt) {
  rt.spawn([]() -> Task<void> { co_return; }()).wait();
}

}  // namespace

TEST(Select, FirstSourceWinsAndLosersRunTheirGuards) {
  auto clock = std::make_shared<ManualClock>();
  Runtime rt({.worker_threads = 2, .blocking_threads = 1, .clock = clock});
  std::atomic<int> guards{0};
  auto [tx, rx] = unbounded_channel<std::string>();
  auto h = rt.spawn([](Runtime& rt, Receiver<std::string>& rx, std::atomic<int>& guards) -> Task<std::size_t> {
    auto r = co_await select(sleep_then(rt, 15s, 1, &guards), rx.recv(), sleep_then(rt, 60s, 3, &guards));
    if (r.index() == 1) {
      EXPECT_EQ(*std::get<1>(r), "hello");
    }
    co_return r.index();
  }(rt, rx, guards));
  clock->wait_for_waiters(2);
  tx.send("hello");
  EXPECT_EQ(h.wait(), 1u);
  EXPECT_EQ(guards.load(), 2);
  EXPECT_EQ(clock->waiters(), 0u);

  auto timed = rt.spawn([](Runtime& rt, Receiver<std::string>& rx, std::atomic<int>& guards) -> Task<std::size_t> {
    auto r = co_await select(rx.recv(), sleep_then(rt, 15s, 1, &guards));
    co_return r.index();
  }(rt, rx, guards));
  clock->wait_for_waiters(1);
  clock->advance(15s);
  EXPECT_EQ(timed.wait(), 1u);
}

TEST(Select, WinnerExceptionPropagates) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto h = rt.spawn([](Runtime& rt) -> Task<std::string> {
    try {
      co_await select([]() -> Task<int> {
        throw std::runtime_error("source failed");
        co_return 0;
      }(), rt.sleep(1h));
    } catch (const std::runtime_error& e) {
      co_return std::string(e.what());
    }
    co_return std::string("none");
  }(rt));
  EXPECT_EQ(h.wait(), "source failed");
}

TEST(Channel, UnboundedKeepsOrderAndClosesWithTheLastSender) {
  auto [tx, rx] = unbounded_channel<int>();
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([tx, t] {
      for (int i = 0; i < 250; ++i) tx.send(t * 1000 + i);
    });
  }
  { auto drop = std::move(tx); }
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto v = rx.recv_blocking()) {
    const int sender = *v / 1000, seq = *v % 1000;
    EXPECT_GT(seq, last[sender]);
    last[sender] = seq;
    ++count;
  }
  for (auto& th : senders) th.join();
  EXPECT_EQ(count, 1000);
}

TEST(Channel, SendFailsAfterReceiverDropAndTimeoutsUseTheClock) {
  auto clock = std::make_shared<ManualClock>();
  auto [tx, rx] = unbounded_channel<int>();
  std::thread waiter;
  TimedRecv<int> got{RecvStatus::Received, std::nullopt};
  waiter = std::thread([&, &rx = rx] { got = rx.recv_timeout(*clock, 60s); });
  clock->wait_for_waiters(1);
  const auto start = std::chrono::steady_clock::now();
  clock->advance(60s);
  waiter.join();
  // Far below the simulated time: nothing waited for real (speed itself is not measured here).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(got.status, RecvStatus::Timeout);
  { auto dropped = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
  EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, OneshotDeliversOnceOrReportsClosed) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto [tx, rx] = oneshot<std::string>();
  auto h = rt.spawn([](OneshotReceiver<std::string> rx) -> Task<std::string> { co_return co_await rx.recv(); }(
      std::move(rx)));
  EXPECT_TRUE(std::move(tx).send("done"));
  EXPECT_EQ(h.wait(), "done");

  auto [tx2, rx2] = oneshot<int>();
  { auto dropped = std::move(tx2); }
  EXPECT_THROW(rx2.recv_blocking(), ChannelClosed);
}

TEST(AsyncMutex, SerialisesTasksWithoutBlockingThreads) {
  Runtime rt({.worker_threads = 4, .blocking_threads = 1});
  AsyncMutex mutex;
  int inside = 0, max_inside = 0, total = 0;
  std::vector<JoinHandle<void>> handles;
  for (int i = 0; i < 16; ++i) {
    handles.push_back(rt.spawn([](Runtime& rt, AsyncMutex& m, int& inside, int& max_inside, int& total) -> Task<void> {
      for (int k = 0; k < 20; ++k) {
        auto guard = co_await m.lock();
        max_inside = std::max(max_inside, ++inside);
        co_await rt.sleep(10us);
        ++total;
        --inside;
      }
    }(rt, mutex, inside, max_inside, total)));
  }
  for (auto& h : handles) h.wait();
  EXPECT_EQ(max_inside, 1);
  EXPECT_EQ(total, 320);
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());
}

TEST(AsyncMutex, AbortedWaiterLeavesTheQueue) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  auto waiter = rt.spawn([](AsyncMutex& m) -> Task<void> { auto g = co_await m.lock(); }(mutex));
  reached_first_suspension(rt);
  waiter.abort();
  EXPECT_THROW(waiter.wait(), JoinError);
  held.reset();
  EXPECT_TRUE(mutex.try_lock());
}

TEST(Cancellation, ChildrenFollowTheirParentOnly) {
  CancellationToken root;
  CancellationToken child = root.child();
  CancellationToken grandchild = child.child();
  CancellationToken sibling = root.child();
  int calls = 0;
  auto reg = grandchild.on_cancel([&] { ++calls; });
  {
    auto dropped = sibling.on_cancel([&] { calls += 100; });
  }
  child.cancel();
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());
  EXPECT_FALSE(sibling.is_cancelled());
  EXPECT_EQ(calls, 1);
  root.cancel();
  EXPECT_TRUE(sibling.is_cancelled());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(root.child().is_cancelled());
  auto late = root.on_cancel([&] { calls += 10; });
  EXPECT_EQ(calls, 11);
}

TEST(Cancellation, TasksAwaitCancellation) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  CancellationToken token;
  auto h = rt.spawn([](CancellationToken t) -> Task<int> {
    co_await t.child().cancelled();
    co_return 1;
  }(token));
  reached_first_suspension(rt);
  EXPECT_FALSE(h.is_finished());
  token.cancel();
  EXPECT_EQ(h.wait(), 1);
}

TEST(Select, ACancelledReceiveLeavesItsValueInTheChannel) {
  auto clock = std::make_shared<ManualClock>();
  Runtime rt({.worker_threads = 4, .blocking_threads = 1, .clock = clock});
  auto [tx, rx] = unbounded_channel<int>();
  for (int i = 0; i < 200; ++i) {
    auto h = rt.spawn([](Receiver<int>& rx, Clock& clock) -> Task<std::optional<int>> {
      auto r = co_await select(rx.recv(), clock.sleep(1s));
      if (r.index() == 0) co_return *std::get<0>(r);
      co_return std::nullopt;
    }(rx, *clock));
    clock->wait_for_waiters(1);
    tx.send(i);
    clock->advance(1s);  // races the value: either may win, but the value is never lost
    std::optional<int> got = h.wait();
    if (!got) got = rx.try_recv();
    ASSERT_EQ(got, std::optional<int>(i));
  }
}

TEST(ManualClockSleep, WaitForSleepUntilNamesOneTimer) {
  auto clock = std::make_shared<ManualClock>();
  Runtime rt({.worker_threads = 2, .blocking_threads = 1, .clock = clock});
  const auto t0 = clock->now();
  std::atomic<int> guards{0};
  auto short_sleep = rt.spawn(sleep_then(rt, 3s, 3, &guards));
  auto long_sleep = rt.spawn(sleep_then(rt, 5s, 5, &guards));
  clock->wait_for_deadline(t0 + 5s);
  clock->wait_for_deadline(t0 + 3s);
  clock->advance(3s);
  EXPECT_EQ(short_sleep.wait(), 3);
  EXPECT_EQ(guards.load(), 1);  // the 5 s sleep still waits
  clock->advance(2s);
  EXPECT_EQ(long_sleep.wait(), 5);
}

// A task sleeping until a fixed deadline wakes when advance() reaches it, also when the time
// moved before the sleep was registered, and never keeps sleeping past the deadline it was given.
TEST(ManualClock, SleepUntilKeepsItsDeadline) {
  auto clock = std::make_shared<ManualClock>();
  Runtime rt({.worker_threads = 1, .blocking_threads = 1, .clock = clock});
  const auto start = clock->now();
  auto sleeper = [](ManualClock& clock, Clock::time_point deadline) -> Task<Clock::time_point> {
    co_await clock.sleep_until(deadline);
    co_return clock.now();
  };
  clock->advance(10s);
  EXPECT_EQ(rt.spawn(sleeper(*clock, start + 5s)).wait(), start + 10s);  // already due

  auto pending = rt.spawn(sleeper(*clock, start + 30s));
  clock->wait_for_waiters(1);
  clock->advance(19s);
  EXPECT_FALSE(pending.is_finished());
  clock->advance(1s);
  EXPECT_EQ(pending.wait(), start + 30s);
}
