#include "ui/overlay/overlay_display.h"

#include <gtest/gtest.h>

#include "events/overlay_event_gate.h"
#include "ui/overlay/mic_levels.h"
#include "ui/overlay/overlay_control.h"
#include "ui/overlay/overlay_notice.h"
#include "ui/overlay/tests/overlay_fixture.h"

namespace quorvel::ui::overlay {
namespace {

using namespace std::chrono_literals;
using core::log::Level;
using desktop::LogicalPosition;
using desktop::LogicalSize;

constexpr auto kStaleHide = "Skipping stale overlay hide: a newer session is showing the overlay";

class OverlayDisplayTest : public ui::testing::OverlayFixture {
 protected:
  void SetUp() override {
    OverlayFixture::SetUp();
    create_overlay();
  }
  bool visible() { return window->is_visible().value(); }
  // Lets the one timer that is asleep run out, then runs what it hands to the main thread.
  void finish_timer(core::Clock::duration remaining) {
    clock->wait_for_waiters(1);
    clock->advance(remaining);
    ASSERT_TRUE(loop->run_next()) << "the timer handed nothing back";
  }
};

TEST_F(OverlayDisplayTest, CreatesAHiddenPanelAtItsPlacement) {
  const auto& options = window->options();
  EXPECT_TRUE(options.panel);
  EXPECT_EQ(options.page, "src/overlay/index.html");
  EXPECT_EQ(options.title, "Recording");
  EXPECT_EQ(window->size(), (LogicalSize{256, 50}));
  EXPECT_EQ(window->position(), (LogicalPosition{832, 1015}));
  EXPECT_FALSE(visible());
}

// A missing monitor and a desktop that refuses the panel: overlay_first_show_test.
TEST_F(OverlayDisplayTest, NoPanelWithoutADesktop) {
  auto bare = core::AppHandle::create();
  build_recording_overlay_on_first_show(bare, {});
  EXPECT_EQ(overlay_window_to_show(bare), nullptr);
  EXPECT_EQ(capture->messages(Level::Error),
            std::vector<std::string>{"Failed to create recording overlay panel: no desktop is running"});
  bare.shutdown();
}

TEST_F(OverlayDisplayTest, ShowSizesPlacesAndAnnouncesEachState) {
  struct Case {
    const char* state;
    LogicalSize size;
    LogicalPosition position;
  };
  const Case cases[] = {
      {"recording", {256, 50}, {832, 1015}},    {"streaming", {400, 120}, {760, 945}},
      {"transcribing", {256, 50}, {832, 1015}}, {"processing", {256, 50}, {832, 1015}},
      {"notice", {400, 120}, {760, 945}},       {"something else", {256, 50}, {832, 1015}},
  };
  std::uint64_t generation = overlay_control(app)->generation();
  for (const auto& c : cases) {
    (void)window->hide();
    show_overlay(app, c.state);
    EXPECT_TRUE(visible()) << c.state;
    EXPECT_EQ(window->size(), c.size) << c.state;
    EXPECT_EQ(window->position(), c.position) << c.state;
    EXPECT_EQ(overlay_control(app)->generation(), ++generation) << c.state;
    EXPECT_EQ(delivered(), std::vector<std::string>{"show-overlay \"" + std::string(c.state) + "\""})
        << c.state;
    EXPECT_TRUE(capture->contains(Level::Debug, "overlay '" + std::string(c.state) +
                                                    "': set_size=0ns pos_calc=0ns set_pos=0ns show=0ns"));
  }
}

TEST_F(OverlayDisplayTest, ShowGoesOnWhenTheWindowRefusesOrNothingCanBePlaced) {
  window->fail("set_size", "refused");
  window->fail("set_position", "refused");
  desktop->set_monitors({});
  show_overlay(app, "recording");
  EXPECT_TRUE(visible());
  EXPECT_EQ(window->position(), (LogicalPosition{832, 1015})) << "left where it was";
  EXPECT_EQ(delivered(), std::vector<std::string>{"show-overlay \"recording\""});
}

TEST_F(OverlayDisplayTest, HideWaitsThenHides) {
  show_overlay(app, "recording");
  (void)delivered();
  hide_recording_overlay(app);
  EXPECT_EQ(delivered(), std::vector<std::string>{"hide-overlay null"});
  clock->wait_for_waiters(1);
  clock->advance(299ms);
  EXPECT_TRUE(visible());
  finish_timer(1ms);
  EXPECT_FALSE(visible());
  EXPECT_FALSE(capture->contains(Level::Debug, kStaleHide));
}

// The hide's timer runs on a thread of its own; were it to own the window, a window that the
// main thread released at quit would be destroyed on that thread, which a web view does not survive.
TEST_F(OverlayDisplayTest, APendingHideHoldsNoReferenceToTheWindow) {
  show_overlay(app, "recording");
  const auto owners = window.use_count();
  hide_recording_overlay(app);
  clock->wait_for_waiters(1);
  EXPECT_EQ(window.use_count(), owners);
  finish_timer(300ms);
  EXPECT_FALSE(visible());
}

TEST_F(OverlayDisplayTest, AShowWithinTheHideDelayKeepsTheOverlay) {
  show_overlay(app, "recording");
  hide_recording_overlay(app);
  clock->wait_for_waiters(1);
  clock->advance(100ms);
  show_overlay(app, "recording");
  finish_timer(200ms);
  EXPECT_TRUE(visible());
  EXPECT_TRUE(capture->contains(Level::Debug, kStaleHide));
}

TEST_F(OverlayDisplayTest, ShowRecordingOverlayRunsOnTheMainThreadUnlessTheStyleIsNone) {
  show_recording_overlay(app, "streaming");
  EXPECT_FALSE(visible()) << "not before the main thread runs it";
  loop->run_pending();
  EXPECT_TRUE(visible());
  EXPECT_EQ(window->size(), (LogicalSize{400, 120}));

  (void)window->hide();
  settings::update_settings(app,
                            [](settings::AppSettings& s) { s.overlay_style = settings::OverlayStyle::None; });
  show_recording_overlay(app, "recording");
  EXPECT_EQ(loop->queued(), 0u);
  EXPECT_FALSE(visible());
}

TEST_F(OverlayDisplayTest, ANoticeWithoutDictationHidesAfterItsTimeAndTheHideDelay) {
  dispatch_orvana_notice(app, {"copied", "orvana.notice.copied", std::nullopt}, 3500ms);
  ASSERT_TRUE(loop->run_next());
  EXPECT_TRUE(visible());
  EXPECT_EQ(window->size(), (LogicalSize{400, 120}));
  EXPECT_EQ(
      delivered(),
      (std::vector<std::string>{
          "show-overlay \"notice\"",
          R"(orvana-notice {"kind":"copied","key":"orvana.notice.copied","detail":null})"}));
  clock->wait_for_waiters(1);
  clock->advance(3499ms);
  EXPECT_EQ(loop->queued(), 0u);
  finish_timer(1ms);  // 3.5 s: the hide is asked for
  EXPECT_EQ(delivered(), std::vector<std::string>{"hide-overlay null"});
  EXPECT_TRUE(visible());
  finish_timer(300ms);  // 3.8 s
  EXPECT_FALSE(visible());
}

TEST_F(OverlayDisplayTest, ANoticeCarriesItsDetail) {
  dispatch_orvana_notice(app, {"error", "orvana.notice.insertFailed", "no focus"}, 3500ms);
  ASSERT_TRUE(loop->run_next());
  EXPECT_EQ(
      delivered().back(),
      R"(orvana-notice {"kind":"error","key":"orvana.notice.insertFailed","detail":"no focus"})");
}

TEST_F(OverlayDisplayTest, ARecordingAfterANoticeOutlivesTheNoticeTimer) {
  dispatch_orvana_notice(app, {"info", "orvana.notice.limitReached", std::nullopt}, 3500ms);
  ASSERT_TRUE(loop->run_next());
  clock->wait_for_waiters(1);
  clock->advance(1s);
  show_recording_overlay(app, "recording");
  loop->run_pending();
  (void)delivered();
  finish_timer(2500ms);
  EXPECT_TRUE(visible());
  EXPECT_EQ(window->size(), (LogicalSize{256, 50}));
  EXPECT_TRUE(delivered().empty()) << "the notice timer did nothing";
  EXPECT_EQ(loop->queued(), 0u);
}

TEST_F(OverlayDisplayTest, ANoticeDuringADictationGivesTheOverlayBackToIt) {
  show_recording_overlay(app, "recording");
  loop->run_pending();
  dispatch_orvana_notice(app, {"info", "orvana.notice.runningInTray", std::nullopt}, 6s);
  ASSERT_TRUE(loop->run_next());
  EXPECT_EQ(window->size(), (LogicalSize{400, 120}));
  (void)delivered();
  finish_timer(6s);
  EXPECT_TRUE(visible());
  EXPECT_EQ(window->size(), (LogicalSize{256, 50}));
  EXPECT_EQ(delivered(), std::vector<std::string>{"show-overlay \"recording\""});
  EXPECT_EQ(clock->waiters(), 0u) << "no hide was started";

  // Once the dictation has ended, a notice hides the overlay again.
  hide_recording_overlay(app);
  finish_timer(300ms);
  dispatch_orvana_notice(app, {"copied", "orvana.notice.copied", std::nullopt}, 3500ms);
  ASSERT_TRUE(loop->run_next());
  finish_timer(3500ms);
  EXPECT_EQ(delivered().back(), "hide-overlay null");
}

TEST_F(OverlayDisplayTest, NoticesShowWhenTheStyleIsNoneButLevelsAndDictationsDoNot) {
  settings::update_settings(app,
                            [](settings::AppSettings& s) { s.overlay_style = settings::OverlayStyle::None; });
  events::install_overlay_event_gate(app, settings::OverlayStyle::None);
  show_recording_overlay(app, "recording");
  emit_mic_levels(app, std::vector<float>(16, 0.5f));
  EXPECT_EQ(loop->queued(), 0u);
  EXPECT_TRUE(delivered().empty());
  dispatch_orvana_notice(app, {"error", "orvana.notice.busy", std::nullopt}, 3500ms);
  ASSERT_TRUE(loop->run_next());
  EXPECT_TRUE(visible());
  EXPECT_EQ(delivered().size(), 2u);
}

TEST_F(OverlayDisplayTest, RepositionKeepsSizeAndVisibility) {
  show_overlay(app, "streaming");
  settings::update_settings(
      app, [](settings::AppSettings& s) { s.overlay_position = settings::OverlayPosition::Top; });
  reposition_overlay(app);
  EXPECT_EQ(window->position(), (LogicalPosition{760, 46}));
  EXPECT_EQ(window->size(), (LogicalSize{400, 120}));
  EXPECT_TRUE(visible());

  window->set_scale(2);  // the inner size is in pixels
  reposition_overlay(app);
  EXPECT_EQ(window->position(), (LogicalPosition{760, 46}));
  window->fail("inner_size", "gone");
  reposition_overlay(app);
  EXPECT_EQ(window->position(), (LogicalPosition{832, 46})) << "256 by 50 when the size cannot be read";
}

TEST(OverlayWithoutWindow, EveryOperationReturnsWithoutEffect) {
  auto loop = std::make_shared<ui::testing::SteppedMainLoop>();
  auto app = core::AppHandle::create({.main_loop = loop});
  auto desktop = std::make_shared<desktop::InMemoryDesktop>();
  app.manage<desktop::Desktop>(desktop);
  auto sink = std::make_shared<core::RecordingWindowSink>();
  app.events().add_window_sink(sink);
  show_overlay(app, "recording");
  hide_recording_overlay(app);
  reposition_overlay(app);
  dispatch_orvana_notice(app, {"info", "orvana.notice.busy", std::nullopt}, 1ms);
  loop->run_pending();
  app.events().flush();
  EXPECT_TRUE(sink->events_named("show-overlay").empty());
  EXPECT_TRUE(sink->events_named("hide-overlay").empty());
  EXPECT_EQ(overlay_control(app)->generation(), 0u);
  EXPECT_TRUE(desktop->window_labels().empty());
}

}  // namespace
}  // namespace quorvel::ui::overlay
