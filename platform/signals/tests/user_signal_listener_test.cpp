#include "signals/user_signal_listener.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/log_capture.h"

namespace quorvel::signals {
namespace {

// Signals the listener reported, awaited by the test; the first report can be held back.
class Reports {
 public:
  void add(int signal) {
    std::unique_lock lock(mutex_);
    seen_.push_back(signal);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_first_ || seen_.size() > 1 || released_; });
  }
  // Waits until `count` reports came (a failure bound, not a pause).
  std::vector<int> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return seen_.size() >= count; });
    return seen_;
  }
  void hold_first() { hold_first_ = true; }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> seen_;
  bool hold_first_ = false;
  bool released_ = false;
};

std::unique_ptr<UserSignalListener> start(UserSignalOptions options) {
  auto started = UserSignalListener::start(std::move(options));
  if (auto* error = std::get_if<std::string>(&started)) {
    ADD_FAILURE() << *error;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<UserSignalListener>>(started));
}

TEST(UserSignalListener, EachSignalIsReportedAndNeitherEndsTheProcess) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  Reports reports;
  auto listener = start({[&](int s) { reports.add(s); }, {}});
  ASSERT_TRUE(listener);
  ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
  EXPECT_EQ(reports.wait_for(1), std::vector<int>{SIGUSR2});
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  EXPECT_EQ(reports.wait_for(2), (std::vector<int>{SIGUSR2, SIGUSR1}));
  EXPECT_TRUE(capture->contains(core::log::Level::Debug, "Signal handlers registered (SIGUSR1, SIGUSR2)"));
  EXPECT_TRUE(capture->contains(core::log::Level::Debug, "Received SIGUSR1"));
  EXPECT_EQ(std::get<std::string>(UserSignalListener::start({})), "a signal listener is already running");
}

TEST(UserSignalListener, PendingSignalsAreReportedOnceInAscendingOrder) {
  Reports reports;
  reports.hold_first();
  auto listener = start({[&](int s) { reports.add(s); }, {}});
  ASSERT_TRUE(listener);
  ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
  ASSERT_EQ(reports.wait_for(1), std::vector<int>{SIGUSR2});
  // The listener is busy with the first report: these all become pending meanwhile (a signal a
  // process sends itself is handled before kill returns).
  ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
  ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  reports.release();
  EXPECT_EQ(reports.wait_for(3), (std::vector<int>{SIGUSR2, SIGUSR1, SIGUSR2}));
}

TEST(UserSignalListener, AFailedReadIsLoggedAndLaterSignalsStillArrive) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  Reports reports;
  std::mutex mutex;
  std::condition_variable failed;
  bool injected = false;
  // The listener's first wait for a wake-up byte fails.
  auto flaky_read = [&](int fd, void* buffer, size_t size) -> ssize_t {
    std::lock_guard lock(mutex);
    if (size == 1 && !injected) {
      injected = true;
      failed.notify_all();
      errno = EIO;
      return -1;
    }
    return ::read(fd, buffer, size);
  };
  auto listener = start({[&](int s) { reports.add(s); }, flaky_read});
  ASSERT_TRUE(listener);
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  ASSERT_EQ(reports.wait_for(1), std::vector<int>{SIGUSR1});
  ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(failed.wait_for(lock, std::chrono::seconds(30), [&] { return injected; }));
  }
  ASSERT_EQ(reports.wait_for(2), (std::vector<int>{SIGUSR1, SIGUSR2}));
  // A signal after the failure still arrives: the listener reopened its channel.
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  EXPECT_EQ(reports.wait_for(3), (std::vector<int>{SIGUSR1, SIGUSR2, SIGUSR1}));
  bool logged = false;
  for (const auto& m : capture->messages(core::log::Level::Error)) {
    logged = logged || m.rfind("Signal listener read failed: Input/output error; listening again", 0) == 0;
  }
  EXPECT_TRUE(logged);
}

TEST(UserSignalListener, Names) {
  EXPECT_EQ(signal_name(SIGUSR1), "SIGUSR1");
  EXPECT_EQ(signal_name(SIGUSR2), "SIGUSR2");
  EXPECT_EQ(signal_name(SIGHUP), "1");
}

}  // namespace
}  // namespace quorvel::signals
