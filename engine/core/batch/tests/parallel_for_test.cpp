#include "core/batch/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace zelcor {
namespace {

TEST(ParallelForTest, NoItemsCallsNothing) {
  int calls = 0;
  EXPECT_TRUE(parallel_for(0, 8, [&](int) { return ++calls, false; }));
  EXPECT_TRUE(parallel_for(-1, 8, [&](int) { return ++calls, false; }));
  EXPECT_EQ(calls, 0);
}

TEST(ParallelForTest, CallsEveryItemOnceAndFailuresDoNotStopTheRest) {
  for (int threads : {1, 3, 0}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> calls(200);
    const bool ok = parallel_for(200, threads, [&](int i) {
      calls[static_cast<size_t>(i)].fetch_add(1);
      return i % 37 != 5;
    });
    EXPECT_FALSE(ok);
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].load(), 1) << i;
    EXPECT_TRUE(parallel_for(50, threads, [](int) { return true; }));
  }
}

// Three items with sixteen threads: each item waits until all three run at once, which only
// happens when the caller and two extra threads take one each.
TEST(ParallelForTest, ThreeItemsRunOnThreeThreadsAtOnce) {
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  std::set<std::thread::id> ids;
  const bool ok = parallel_for(3, 16, [&](int) {
    std::unique_lock lock(m);
    ids.insert(std::this_thread::get_id());
    ++inside;
    cv.notify_all();
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside == 3; });
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 1u);
}

}  // namespace
}  // namespace zelcor
