#include "managers/transcription/manager/idle_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/command_registry.h"
#include "managers/transcription/manager/transcription_commands.h"
#include "support/manager_fixture.h"

namespace quorvel::managers::transcription::testing {
namespace {

using namespace std::chrono_literals;
using settings::ModelUnloadTimeout;
namespace qlog = core::log;

// Passes counted under a lock, so the test can wait for the n-th one.
struct PassCounter {
  std::mutex mutex;
  std::condition_variable changed;
  int passes = 0;
  void pass() {
    {
      std::lock_guard lock(mutex);
      ++passes;
    }
    changed.notify_all();
  }
  void wait_for(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return passes >= count; });
  }
};

TEST(IdleWatcherLoop, PassesOncePerIntervalAndStopsWhileAsleep) {
  auto clock = std::make_shared<core::ManualClock>();
  PassCounter counter;
  IdleWatcher watcher(clock, 10s, [&] { counter.pass(); });
  for (int pass = 1; pass <= 3; ++pass) {
    clock->wait_for_waiters(1);
    clock->advance(10s);
    counter.wait_for(pass);
  }
  clock->wait_for_waiters(1);
  watcher.stop();  // returns without the clock moving: the sleep is interrupted
  std::lock_guard lock(counter.mutex);
  EXPECT_EQ(counter.passes, 3);
}

// The idle watcher's own passes never run here (an interval far beyond the test's clock moves);
// the test makes each pass itself at the times of the table.
class IdlePassTest : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    add_worker_model("m");
    TranscriptionManagerOptions options;
    options.idle_check_interval = std::chrono::hours(24 * 365);
    options.is_recording = [this] { return recording_.load(); };
    start(std::move(options));
  }

  // A pass `seconds` after the previous call's time; true when it unloaded.
  bool pass_at(std::chrono::seconds since_start) {
    clock_->advance(since_start - elapsed_);
    elapsed_ = since_start;
    const std::size_t before = supervisor_.received().size();
    manager_->idle_pass();
    return supervisor_.received().size() > before;
  }

  std::atomic<bool> recording_ = false;
  std::chrono::seconds elapsed_{0};
};

TEST_F(IdlePassTest, UnloadsAtTheFirstPassBeyondTheLimit) {
  const struct {
    ModelUnloadTimeout timeout;
    std::vector<std::pair<std::chrono::seconds, bool>> passes;  // time since load, unloads
  } cases[] = {
      {ModelUnloadTimeout::Min2, {{110s, false}, {120s, false}, {130s, true}}},
      {ModelUnloadTimeout::Sec15, {{10s, false}, {15s, false}, {25s, true}}},
      {ModelUnloadTimeout::Min5, {{300s, false}, {310s, true}}},
      {ModelUnloadTimeout::Hour1, {{3600s, false}, {3610s, true}}},
      {ModelUnloadTimeout::Never, {{130s, false}, {100000s, false}}},
      {ModelUnloadTimeout::Immediately, {{130s, false}, {100000s, false}}},
  };
  for (const auto& c : cases) {
    change_settings([&](settings::AppSettings& s) { s.model_unload_timeout = c.timeout; });
    ASSERT_TRUE(manager_->load_model("m"));
    elapsed_ = 0s;
    for (const auto& [at, unloads] : c.passes) {
      EXPECT_EQ(pass_at(at), unloads) << settings::enum_name(c.timeout) << " at " << at.count() << "s";
    }
  }
}

TEST_F(IdlePassTest, UnloadLogsTheIdleTimeAndEmitsOneEvent) {
  change_settings([](settings::AppSettings& s) { s.model_unload_timeout = ModelUnloadTimeout::Min2; });
  ASSERT_TRUE(manager_->load_model("m"));
  clear_events();
  ASSERT_TRUE(pass_at(130s));
  EXPECT_TRUE(log_->contains(qlog::Level::Info, "Model idle for 130s (limit: 120s), unloading"));
  EXPECT_EQ(log_->messages(qlog::Level::Info).back().rfind("Model unloaded due to inactivity (took ", 0), 0u);
  ASSERT_EQ(model_events().size(), 1u);
  EXPECT_EQ(model_events()[0].dump(), R"({"event_type":"unloaded","model_id":null,"model_name":null,"error":null})");
  EXPECT_EQ(manager_->get_current_model(), std::nullopt);
  EXPECT_EQ(manager_->current_model(), std::nullopt);
  // Nothing is loaded any more: later passes do nothing.
  EXPECT_FALSE(pass_at(1000s));
}

TEST_F(IdlePassTest, IdleTimeCountsFromTheLastPassThatSawRecording) {
  change_settings([](settings::AppSettings& s) { s.model_unload_timeout = ModelUnloadTimeout::Min2; });
  ASSERT_TRUE(manager_->load_model("m"));
  recording_ = true;
  for (auto at : {130s, 1000s, 5000s}) EXPECT_FALSE(pass_at(at)) << at.count();
  recording_ = false;
  EXPECT_FALSE(pass_at(5120s));
  EXPECT_TRUE(pass_at(5130s));
}

TEST_F(IdlePassTest, AnIdWithoutALoadedModelIsNotUnloaded) {
  change_settings([](settings::AppSettings& s) { s.model_unload_timeout = ModelUnloadTimeout::Min2; });
  ASSERT_TRUE(manager_->load_model("m"));
  *supervisor_.shared()->loaded_model.lock() = std::nullopt;  // the worker went away
  clear_events();
  EXPECT_FALSE(pass_at(130s));
  EXPECT_EQ(manager_->get_current_model(), "m");
  EXPECT_TRUE(model_events().empty());
}

TEST_F(IdlePassTest, ANewTimeoutTakesEffectAtTheNextPass) {
  ASSERT_TRUE(manager_->load_model("m"));  // the default limit is five minutes
  EXPECT_FALSE(pass_at(130s));
  core::CommandRegistry registry;
  register_transcription_commands(registry);
  std::optional<core::CommandOutcome> reply;
  registry.dispatch(core::Invocation{"set_model_unload_timeout", core::json::parse(R"({"timeout":"min2"})"),
                                     std::nullopt, "main", app_},
                    [&](core::CommandOutcome outcome) { reply = std::move(outcome); });
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_TRUE(pass_at(140s));
}

TEST_F(ManagerFixture, ReleasingTheLastOwnerEndsTheIdleWatcher) {
  start();
  std::weak_ptr<TranscriptionManager> weak = manager_;
  manager_.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(log_->contains(qlog::Level::Debug, "Idle watcher thread shutting down gracefully"));
  EXPECT_TRUE(log_->contains(qlog::Level::Debug, "Idle watcher thread joined successfully"));
}

TEST_F(ManagerFixture, AWatcherPassHoldingTheLastOwnerEndsItsOwnThread) {
  add_worker_model("m");
  start();
  change_settings([](settings::AppSettings& s) { s.model_unload_timeout = ModelUnloadTimeout::Sec15; });
  ASSERT_TRUE(manager_->load_model("m"));
  supervisor_.hold_unloads();
  clock_->wait_for_waiters(1);
  clock_->advance(20s);
  supervisor_.wait_for_commands(2);  // the watcher's pass waits for the unload
  manager_.reset();                  // the pass now holds the only reference
  supervisor_.release_unloads();
  // The pass releases the manager on the watcher's own thread, which then ends by itself.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!log_->contains(qlog::Level::Debug, "Idle watcher thread shutting down gracefully") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(log_->contains(qlog::Level::Debug, "Idle watcher thread shutting down gracefully"));
}

}  // namespace
}  // namespace quorvel::managers::transcription::testing
