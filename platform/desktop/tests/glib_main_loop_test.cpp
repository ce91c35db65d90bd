#include "desktop/glib_main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/app_handle.h"

namespace quorvel::desktop {
namespace {

TEST(GLibMainLoop, PostsFromManyThreadsRunOnTheMainThreadInTheirSendersOrder) {
  auto loop = std::make_shared<GLibMainLoop>();
  constexpr int kThreads = 8;
  constexpr int kPosts = 1000;
  const auto main_thread = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);  // touched on the main thread only
  std::atomic<int> off_main{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        ASSERT_TRUE(loop->post([&, t, i] {
          if (std::this_thread::get_id() != main_thread || !loop->is_main_thread()) ++off_main;
          seen[t].push_back(i);
        }));
      }
    });
  }
  std::thread closer([&] {
    for (auto& s : senders) s.join();
    loop->quit();
  });
  loop->run();
  closer.join();
  EXPECT_EQ(off_main, 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPosts));
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[t][i], i) << "sender " << t;
  }
}

TEST(GLibMainLoop, QuitRunsTheQueuedWorkThenRefusesPosts) {
  GLibMainLoop loop;
  std::vector<int> ran;
  loop.post([&] { ran.push_back(1); });
  loop.post([&] {
    ran.push_back(2);
    throw std::runtime_error("a failing task does not stop the loop");
  });
  loop.post([&] { ran.push_back(3); });
  loop.quit();
  EXPECT_FALSE(loop.post([&] { ran.push_back(4); }));
  loop.run();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(GLibMainLoop, WaitingForTheMainThreadFromItRunsInline) {
  auto loop = std::make_shared<GLibMainLoop>();
  auto app = core::AppHandle::create({.main_loop = loop});
  EXPECT_TRUE(loop->is_main_thread());
  int answer = 0;
  std::thread other([&] {
    answer = app.run_on_main_thread_and_wait([&] {
      // Nested wait on the main thread itself must not deadlock.
      return app.run_on_main_thread_and_wait([] { return 41; }) + 1;
    });
    loop->quit();
  });
  loop->run();
  other.join();
  EXPECT_EQ(answer, 42);
  std::thread outsider([&] { EXPECT_FALSE(loop->is_main_thread()); });
  outsider.join();
  app.shutdown();
}

}  // namespace
}  // namespace quorvel::desktop
