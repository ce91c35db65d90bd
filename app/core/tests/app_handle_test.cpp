#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/app_handle.h"
#include "core/events.h"

using namespace quorvel::core;

namespace quorvel::test_states {
struct NeverManaged {};
}  // namespace quorvel::test_states

namespace {

struct Counter {
  int value = 0;
};

class AppHandleTest : public ::testing::Test {
 protected:
  void TearDown() override { app.shutdown(); }
  AppHandle app = AppHandle::create({.info = {"Quorvel", "0.1.0", "com.quorvel.test"}});
};

TEST_F(AppHandleTest, FirstRegistrationWinsAndCopiesShareState) {
  EXPECT_FALSE(app.try_state<Counter>());
  EXPECT_TRUE(app.manage(std::make_shared<Counter>(Counter{1})));
  EXPECT_FALSE(app.manage(std::make_shared<Counter>(Counter{2})));
  AppHandle copy = app;
  EXPECT_EQ(copy.state<Counter>()->value, 1);
  copy.state<Counter>()->value = 5;
  EXPECT_EQ(app.try_state<Counter>()->value, 5);
  EXPECT_EQ(app.info().name, "Quorvel");
}

TEST(AppHandleDeathTest, StateBeforeManageStopsTheProgramNamingTheType) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        AppHandle app = AppHandle::create();
        app.state<quorvel::test_states::NeverManaged>();
      },
      "state\\(\\) called before manage\\(\\) for quorvel::test_states::NeverManaged");
}

TEST_F(AppHandleTest, EventsReachWindowsAndListeners) {
  auto windows = std::make_shared<RecordingWindowSink>();
  app.events().add_window_sink(windows);
  std::vector<std::string> heard;
  std::mutex heard_mutex;
  auto id = app.listen("settings-changed", [&](const Event& e) {
    std::lock_guard lock(heard_mutex);
    heard.push_back(e.payload.dump());
  });
  EXPECT_TRUE(app.emit("settings-changed", json::Json{{"key", "audio_feedback"}, {"value", true}}));
  EXPECT_TRUE(app.emit_to("recording_overlay", "mic-level", json::Json::array({0.5})));
  EXPECT_FALSE(app.emit("bad name!", nullptr));
  app.events().flush();
  app.unlisten(id);
  app.emit("settings-changed", nullptr);
  app.events().flush();

  const std::vector<Event> expected = {
      {"settings-changed", json::Json{{"key", "audio_feedback"}, {"value", true}}, std::nullopt},
      {"mic-level", json::Json::array({0.5}), "recording_overlay"},
      {"settings-changed", nullptr, std::nullopt},
  };
  EXPECT_EQ(windows->events(), expected);
  EXPECT_EQ(heard, std::vector<std::string>{R"({"key":"audio_feedback","value":true})"});
}

TEST_F(AppHandleTest, EmitDoesNotWaitForASlowListener) {
  std::mutex gate;
  std::unique_lock held(gate);
  app.listen("tick", [&](const Event&) { std::lock_guard wait_for_gate(gate); });
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(app.emit("tick", i));  // would hang if delivery blocked
  held.unlock();
  app.events().flush();
}

TEST_F(AppHandleTest, PostsFromManyThreadsRunOnTheMainThreadInOrderPerSender) {
  constexpr int kThreads = 8, kPosts = 1000;
  std::thread::id main_id;
  std::map<int, std::vector<int>> seen;
  std::atomic<int> wrong_thread{0};
  std::thread main_thread([&] {
    main_id = std::this_thread::get_id();
    app.main_loop().run();
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        app.run_on_main_thread([&, t, i] {
          if (!app.main_loop().is_main_thread()) ++wrong_thread;
          seen[t].push_back(i);
        });
      }
    });
  }
  for (auto& s : senders) s.join();
  app.main_loop().quit();
  main_thread.join();
  EXPECT_EQ(wrong_thread.load(), 0);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [t, values] : seen) {
    ASSERT_EQ(values.size(), static_cast<std::size_t>(kPosts));
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(values[i], i) << "sender " << t;
  }
  EXPECT_FALSE(app.run_on_main_thread([] {}));
}

TEST_F(AppHandleTest, PostAndWaitReturnsValuesAndRunsInlineOnTheMainThread) {
  std::thread main_thread([&] { app.main_loop().run(); });
  EXPECT_EQ(app.run_on_main_thread_and_wait([&] {
    // Already on the main thread: a nested wait must run inline instead of deadlocking.
    return app.run_on_main_thread_and_wait([&] { return app.main_loop().is_main_thread() ? 41 : 0; }) + 1;
  }),
            42);
  EXPECT_THROW(app.run_on_main_thread_and_wait([]() -> int { throw std::runtime_error("no window"); }),
               std::runtime_error);
  app.main_loop().quit();
  main_thread.join();
  EXPECT_THROW(app.run_on_main_thread_and_wait([] { return 1; }), MainThreadUnavailable);
}

TEST_F(AppHandleTest, FolderHooks) {
  try {
    app.app_data_dir();
    FAIL() << "unset hook resolved";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "app data directory is not configured");
  }
  app.set_paths({.app_data_dir = [] { return std::filesystem::path("/data/quorvel"); },
                 .app_log_dir = [] { return std::filesystem::path("/logs/quorvel"); },
                 .resource_dir = [] { return std::filesystem::path("/opt/quorvel/resources"); }});
  EXPECT_EQ(app.app_data_dir(), "/data/quorvel");
  EXPECT_EQ(app.app_log_dir(), "/logs/quorvel");
  EXPECT_EQ(app.resolve_resource("sounds/start.wav"), "/opt/quorvel/resources/sounds/start.wav");
}

TEST_F(AppHandleTest, ShutdownBreaksStatesThatHoldTheHandle) {
  struct HoldsHandle {
    AppHandle app;
  };
  app.manage(std::make_shared<HoldsHandle>(HoldsHandle{app}));
  std::weak_ptr<HoldsHandle> weak = app.state<HoldsHandle>();
  app.shutdown();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
