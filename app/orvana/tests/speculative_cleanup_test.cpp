// Speculative clean-up: its key, when runs start, and what the finish gets from them.

#include "core/task.h"
#include "orvana/text/speculative_cleanup.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "core/log_capture.h"
#include "orvana/text/siphash.h"

namespace quorvel::orvana::text {
namespace {

using namespace std::chrono_literals;
using settings::CleanupMode;
namespace qlog = core::log;

TEST(SipHash13, MatchesTheReferenceWithZeroKeys) {
  // Reference values: CPython 3.11's bytes hash (SipHash-1-3) with PYTHONHASHSEED=0.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"a", 4644417185603328019ULL},
      {"hello world", 12804282289674824842ULL},
      {"abcdefgh", 4574395652268504554ULL},
      {"0123456789abcdef0", 17814194274854507048ULL},
  };
  for (const auto& [bytes, hash] : cases) EXPECT_EQ(siphash13(bytes), hash) << bytes;
}

TEST(SpeculativeKey, HashesTextModeAndTerms) {
  EXPECT_EQ(speculative_key({"hello world", {}, CleanupMode::Clear}), 10608402351203067053ULL);
  EXPECT_EQ(speculative_key({"你好世界", {"GitHub", "API"}, CleanupMode::Structured}), 15381317025142040503ULL);
  EXPECT_EQ(speculative_key({"hello world", {}, CleanupMode::Raw}), 1851227544600408585ULL);
  EXPECT_NE(speculative_key({"ab", {"c"}, CleanupMode::Raw}), speculative_key({"a", {"bc"}, CleanupMode::Raw}));
}

// Each clean-up waits an hour on the manual clock, or answers at once; counts how many ended.
class SlowProvider final : public CleanupProvider {
 public:
  SlowProvider(std::shared_ptr<core::ManualClock> clock, bool immediate) : clock_(std::move(clock)), immediate_(immediate) {}

  core::Task<CleanupResult> clean(CleanupRequest request) override {
    struct Ended {
      SlowProvider* owner;
      ~Ended() {
        std::lock_guard lock(owner->mutex_);
        ++owner->ended_;
        owner->changed_.notify_all();
      }
    } ended{this};
    {
      std::lock_guard lock(mutex_);
      texts_.push_back(request.text);
    }
    if (!immediate_) co_await clock_->sleep(1h);
    co_return CleanupResult("clean: " + request.text);
  }
  bool speculation_allowed() const override { return allowed; }

  void wait_for_ended(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ >= count; });
  }
  std::size_t ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  bool allowed = true;

 private:
  std::shared_ptr<core::ManualClock> clock_;
  bool immediate_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
  std::size_t ended_ = 0;
};

class Speculation : public ::testing::Test {
 protected:
  SpeculationOutcome claim(const std::string& text) {
    return runtime_.spawn(claim_speculative_cleanup(state_, {text, {"GitHub"}, CleanupMode::Clear}, clock_)).wait();
  }
  void offer(const std::shared_ptr<CleanupProvider>& provider, const std::string& text) {
    maybe_start_speculative_cleanup(state_, provider, {text, {"GitHub"}, CleanupMode::Clear}, runtime_);
  }
  std::optional<std::uint64_t> running_key() {
    std::lock_guard lock(state_.slot_mutex);
    return state_.slot ? std::optional(state_.slot->key) : std::nullopt;
  }
  std::optional<std::uint64_t> running_task() {
    std::lock_guard lock(state_.slot_mutex);
    return state_.slot ? std::optional(state_.slot->task.id()) : std::nullopt;
  }
  std::uint32_t runs() {
    std::lock_guard lock(state_.runs_mutex);
    return state_.runs;
  }

  std::shared_ptr<qlog::CapturingSink> log_ = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached_{log_};
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  core::Runtime runtime_{core::Runtime::Options{.worker_threads = 2, .blocking_threads = 1, .clock = clock_}};
  SpeculativeState state_;
};

TEST_F(Speculation, StartsOnlyForMoreThanFiveNonBlankCharacters) {
  auto provider = std::make_shared<SlowProvider>(clock_, false);
  offer(provider, "a b c d e");
  offer(provider, "\u3000\u00a0abcde\t");
  EXPECT_FALSE(running_key());
  offer(provider, "abcdef");
  EXPECT_EQ(running_key(), speculative_key({"abcdef", {"GitHub"}, CleanupMode::Clear}));
  EXPECT_TRUE(log_->contains(qlog::Level::Debug, "Speculative cleanup started (6 chars)"));
  take_speculative_cleanup(state_);
  provider->wait_for_ended(1);
  EXPECT_FALSE(running_key());
}

TEST_F(Speculation, TheSameTextKeepsItsRunAndAFourthTextStartsNothing) {
  auto provider = std::make_shared<SlowProvider>(clock_, false);
  offer(provider, "first text");
  const auto first = running_task();
  offer(provider, "first text");
  EXPECT_EQ(running_task(), first);
  EXPECT_EQ(runs(), 1u);
  offer(provider, "second text");
  provider->wait_for_ended(1);  // the first run was aborted
  offer(provider, "third text");
  provider->wait_for_ended(2);
  offer(provider, "fourth text");
  EXPECT_EQ(runs(), 3u);
  EXPECT_EQ(running_key(), speculative_key({"third text", {"GitHub"}, CleanupMode::Clear}));
  take_speculative_cleanup(state_);
  provider->wait_for_ended(3);
}

TEST_F(Speculation, ALowBudgetStartsNothing) {
  auto provider = std::make_shared<SlowProvider>(clock_, false);
  provider->allowed = false;
  offer(provider, "enough text here");
  EXPECT_FALSE(running_key());
  EXPECT_TRUE(log_->contains(qlog::Level::Debug, "Speculative cleanup skipped: rate-limit budget is low"));
}

TEST_F(Speculation, TheFinishUsesARunOfTheSameTextAndAbortsAnother) {
  auto quick = std::make_shared<SlowProvider>(clock_, true);
  offer(quick, "final words");
  clock_->advance(250ms);
  const SpeculationOutcome hit = claim("final words");
  EXPECT_EQ(hit.kind, SpeculationOutcome::Kind::Hit);
  ASSERT_TRUE(hit.reply && *hit.reply);
  EXPECT_EQ(hit.reply->value(), "clean: final words");
  EXPECT_EQ(hit.head_start, 250ms);

  auto slow = std::make_shared<SlowProvider>(clock_, false);
  offer(slow, "final word");
  const SpeculationOutcome miss = claim("final words");
  EXPECT_EQ(miss.kind, SpeculationOutcome::Kind::Miss);
  slow->wait_for_ended(1);

  EXPECT_EQ(claim("final words").kind, SpeculationOutcome::Kind::None);
}

}  // namespace
}  // namespace quorvel::orvana::text
