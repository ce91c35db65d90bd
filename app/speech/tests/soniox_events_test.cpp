#include <gtest/gtest.h>

#include <condition_variable>

#include "core/events.h"
#include "core/log_capture.h"
#include "core/runtime.h"
#include "speech/soniox_events.h"

namespace quorvel::speech {
namespace {

using namespace std::chrono_literals;

class SonioxEventsTest : public ::testing::Test {
 protected:
  SonioxEventsTest() {
    for (const char* name : {"stream-text-event", "orvana-notice", "test-sentinel"}) {
      context_.app.listen(name, [this](const core::Event& e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
        arrived_.notify_all();
      });
    }
  }
  // Every event sent so far: delivery is in order on the hub's thread, so once a sentinel
  // emitted now arrives, everything before it has arrived too.
  std::vector<core::Event> events() {
    context_.app.emit("test-sentinel", nullptr);
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return !events_.empty() && events_.back().name == "test-sentinel"; });
    std::vector<core::Event> sent;
    for (const auto& e : events_) {
      if (e.name != "test-sentinel") sent.push_back(e);
    }
    return sent;
  }
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  // Declared before the context, so the hub (and its delivery thread) goes first.
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<core::Event> events_;
  SonioxDictationContext context_{core::AppHandle::create({.clock = clock_})};
};

TEST_F(SonioxEventsTest, UpdatesSetFirstTextOnceAndReplaceTheLiveText) {
  context_.show_live_text = true;
  handle_soniox_event(context_, SonioxUpdate{"  ", " \t"});
  EXPECT_FALSE(context_.first_text_at);
  EXPECT_EQ(context_.live_text, "");

  clock_->advance(2s);
  const auto stamped = clock_->now();
  handle_soniox_event(context_, SonioxUpdate{"Hello   ", "  wor"});
  clock_->advance(1s);
  handle_soniox_event(context_, SonioxUpdate{"Hello  world ", ""});
  EXPECT_EQ(context_.first_text_at, stamped);
  EXPECT_EQ(context_.live_text, "Hello world");

  const auto sent = events();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].name, "stream-text-event");
  EXPECT_EQ(sent[1].payload, (core::json::Json{{"committed", "Hello"}, {"tentative", "  wor"}}));
  EXPECT_EQ(sent[2].payload, (core::json::Json{{"committed", "Hello world"}, {"tentative", ""}}));

  context_.show_live_text = false;
  handle_soniox_event(context_, SonioxUpdate{"quiet", ""});
  EXPECT_EQ(context_.live_text, "quiet");
  EXPECT_EQ(events().size(), 3u);
}

TEST_F(SonioxEventsTest, ReconnectAndLimitAreLoggedAndTheLimitShowsANotice) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  handle_soniox_event(context_, SonioxReconnecting{2});
  handle_soniox_event(context_, SonioxLimitReached{0});
  handle_soniox_event(context_, SonioxEndpoint{"dropped without a controller"});
  EXPECT_TRUE(capture->contains(core::log::Level::Info,
                                "Speech provider reconnecting (attempt 2); audio is being replayed"));
  EXPECT_TRUE(capture->contains(core::log::Level::Info, "Cloud dictation reached its 0 ms limit"));
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "orvana-notice");
  EXPECT_EQ(sent[0].payload["key"], "orvana.notice.limitReached");
  EXPECT_EQ(sent[0].payload["kind"], "info");
}

// Records what it is asked and answers at once.
class RecordingProvider final : public orvana::text::CleanupProvider {
 public:
  core::Task<orvana::text::CleanupResult> clean(orvana::text::CleanupRequest request) override {
    {
      std::lock_guard lock(mutex);
      asked.push_back(request);
    }
    co_return orvana::text::CleanupResult(std::string("cleaned"));
  }
  bool speculation_allowed() const override { return true; }
  std::mutex mutex;
  std::vector<orvana::text::CleanupRequest> asked;
};

TEST_F(SonioxEventsTest, AnEndpointOffersItsTextToTheSpeculativeCleanup) {
  auto provider = std::make_shared<RecordingProvider>();
  context_.speculative = std::make_shared<orvana::text::SpeculativeState>();
  context_.cleanup_provider = provider;
  context_.cleanup_terms = {"Quorvel"};
  context_.cleanup_mode = settings::CleanupMode::Structured;
  handle_soniox_event(context_, SonioxEndpoint{"send the quorvel notes"});
  std::optional<orvana::text::SpeculativeRun> run;
  {
    std::lock_guard lock(context_.speculative->slot_mutex);
    run = std::move(context_.speculative->slot);
  }
  ASSERT_TRUE(run);
  const auto answer = run->task.wait();
  ASSERT_TRUE(answer);
  std::lock_guard lock(provider->mutex);
  ASSERT_EQ(provider->asked.size(), 1u);
  EXPECT_EQ(provider->asked[0], (orvana::text::CleanupRequest{"send the quorvel notes", {"Quorvel"},
                                                              settings::CleanupMode::Structured}));
}

}  // namespace
}  // namespace quorvel::speech
