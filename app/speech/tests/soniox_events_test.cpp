#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "speech/soniox_events.h"

namespace quorvel::speech {
namespace {

using namespace std::chrono_literals;

class SonioxEventsTest : public ::testing::Test {
 protected:
  SonioxEventsTest() {
    for (const char* name : {"stream-text-event", "orvana-notice"}) {
      context_.app.listen(name, [this](const core::Event& e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
      });
    }
  }
  std::vector<core::Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  SonioxDictationContext context_{core::AppHandle::create({.clock = clock_})};
  std::mutex mutex_;
  std::vector<core::Event> events_;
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

}  // namespace
}  // namespace quorvel::speech
