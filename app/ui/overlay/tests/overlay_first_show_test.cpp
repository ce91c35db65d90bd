// The overlay built at its first show: no window while idle, the window at the first show, and
// a page that starts listening after that show told again what a listening page would hold.

#include <gtest/gtest.h>

#include "ui/overlay/overlay_control.h"
#include "ui/overlay/overlay_display.h"
#include "ui/overlay/overlay_notice.h"
#include "ui/overlay/overlay_replay.h"
#include "ui/overlay/tests/overlay_fixture.h"

namespace quorvel::ui::overlay {
namespace {

using namespace std::chrono_literals;
using core::log::Level;
using desktop::LogicalPosition;
using desktop::LogicalSize;
using Lines = std::vector<std::string>;

class OverlayFirstShowTest : public ui::testing::OverlayFixture {
 protected:
  void SetUp() override {
    OverlayFixture::SetUp();
    build_recording_overlay_on_first_show(app, {});
  }
  std::shared_ptr<desktop::InMemoryWindow> overlay() { return desktop->in_memory_window("recording_overlay"); }
  // What the page hears after it reports that it listens.
  Lines told_when_ready() {
    (void)delivered();
    app.emit(kOverlayReadyEvent, nullptr);
    app.events().flush();  // the report's delivery queues the replay
    Lines lines = delivered();
    if (!lines.empty() && lines.front() == std::string(kOverlayReadyEvent) + " null") lines.erase(lines.begin());
    return lines;
  }
};

TEST_F(OverlayFirstShowTest, NoWindowUntilTheFirstShowThenTheSameWindowForEveryShow) {
  const auto data = folder.path() / "webview";
  build_recording_overlay_on_first_show(app, {{"window.pageTransport = true;"}, data});
  EXPECT_TRUE(desktop->window_labels().empty()) << "an idle run holds no overlay";
  hide_recording_overlay(app);
  reposition_overlay(app);
  EXPECT_TRUE(desktop->window_labels().empty()) << "only a show builds it";

  show_recording_overlay(app, "recording");
  loop->run_pending();
  ASSERT_EQ(desktop->window_labels(), Lines{"recording_overlay"});
  const auto window = overlay();
  EXPECT_TRUE(window->options().panel);
  EXPECT_EQ(window->options().page, "src/overlay/index.html");
  EXPECT_EQ(window->options().title, "Recording");
  EXPECT_EQ(window->options().init_scripts, Lines{"window.pageTransport = true;"}) << "the page talks to the core";
  EXPECT_EQ(window->options().data_dir, data) << "the main window's web context";
  EXPECT_TRUE(window->is_visible().value());
  EXPECT_EQ(window->size(), (LogicalSize{256, 50}));
  EXPECT_EQ(window->position(), (LogicalPosition{832, 1015}));
  EXPECT_EQ(delivered(), Lines{"show-overlay \"recording\""});

  (void)window->hide();
  show_overlay(app, "streaming");
  EXPECT_EQ(overlay(), window) << "built once";
  EXPECT_TRUE(window->is_visible().value());
  EXPECT_EQ(window->size(), (LogicalSize{400, 120}));
  EXPECT_TRUE(capture->messages(Level::Error).empty());
}

TEST_F(OverlayFirstShowTest, ANoticeBuildsTheWindowToo) {
  dispatch_orvana_notice(app, {"info", "orvana.notice.runningInTray", std::nullopt}, 6s);
  ASSERT_TRUE(loop->run_next());
  ASSERT_TRUE(overlay());
  EXPECT_TRUE(overlay()->is_visible().value());
  EXPECT_EQ(overlay()->size(), (LogicalSize{400, 120}));
}

TEST_F(OverlayFirstShowTest, AMissingMonitorIsAskedAgainAndARefusalIsNot) {
  desktop->set_monitors({});
  show_overlay(app, "recording");
  EXPECT_TRUE(desktop->window_labels().empty());
  EXPECT_TRUE(capture->messages(Level::Error).empty()) << "no monitor is not an error";
  EXPECT_TRUE(delivered().empty());

  desktop->set_monitors({{.geometry = {{0, 0}, {800, 600}}, .work_area = {{0, 0}, {800, 600}}}});
  desktop->fail("create_window", "no panel support");
  show_overlay(app, "recording");
  show_overlay(app, "transcribing");
  EXPECT_TRUE(desktop->window_labels().empty());
  EXPECT_EQ(capture->messages(Level::Error), Lines{"Failed to create recording overlay panel: no panel support"})
      << "asked once in the run";
}

TEST_F(OverlayFirstShowTest, WithoutTheFirstShowBuildingItAShowNeedsAWindow) {
  auto other = core::AppHandle::create({.main_loop = loop, .clock = clock});
  auto second = std::make_shared<desktop::InMemoryDesktop>();
  other.manage<desktop::Desktop>(second);
  other.manage(app.state<settings::SettingsContext>());
  show_overlay(other, "recording");
  EXPECT_TRUE(second->window_labels().empty());
}

// What the page is told when it reports that it listens, after the events it missed.
TEST_F(OverlayFirstShowTest, APageThatListensLateIsToldWhatIsOnScreen) {
  const core::json::Json notice = {{"kind", "error"}, {"key", "orvana.notice.busy"}, {"detail", nullptr}};
  const std::string notice_line = "orvana-notice " + notice.dump() + " @recording_overlay";
  const core::json::Json loading = {{"event_type", "loading_started"}, {"model_id", "tiny"}};
  const core::json::Json loaded = {{"event_type", "loading_completed"}, {"model_id", "tiny"}};
  struct Step {
    const char* event;
    core::json::Json payload;
    bool to_overlay;
  };
  struct Case {
    const char* name;
    std::vector<Step> missed;
    Lines told;
  };
  const Step recording{"show-overlay", "recording", false};
  const Step ready{"recording-ready", nullptr, true};
  const Step hide{"hide-overlay", nullptr, false};
  const Step load_starts{"model-state-changed", loading, false};
  const Step load_ends{"model-state-changed", loaded, false};
  const std::string told_recording = "show-overlay \"recording\" @recording_overlay";
  const std::string told_ready = "recording-ready null @recording_overlay";
  const Case cases[] = {
      {"nothing shown", {}, {}},
      {"a recording whose microphone is not open yet", {recording}, {told_recording}},
      {"a recording whose microphone is open",
       {recording, ready},
       {told_recording, told_ready}},
      {"a streaming display", {{"show-overlay", "streaming", false}, ready},
       {"show-overlay \"streaming\" @recording_overlay", told_ready}},
      {"the transcription after the recording",
       {recording, ready, {"show-overlay", "transcribing", false}},
       {"show-overlay \"transcribing\" @recording_overlay", told_ready}},
      {"a dictation that ended", {recording, ready, hide}, {}},
      {"the next dictation, its microphone not open yet", {recording, ready, hide, recording},
       {told_recording}},
      {"a notice", {{"show-overlay", "notice", false}, {"orvana-notice", notice, false}},
       {"show-overlay \"notice\" @recording_overlay", notice_line}},
      {"a recording after a notice", {{"show-overlay", "notice", false}, {"orvana-notice", notice, false}, recording},
       {told_recording}},
      // The model's load outlasts a hidden overlay: these two run last, in this order.
      {"a model that started loading while hidden", {load_starts}, {}},
      {"a recording whose model loads", {recording},
       {told_recording, "model-state-changed " + loading.dump() + " @recording_overlay"}},
      {"a recording whose model has loaded", {recording, ready, load_ends}, {told_recording, told_ready}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.emit("hide-overlay", nullptr);  // each case starts hidden
    for (const Step& step : c.missed) {
      if (step.to_overlay) {
        app.emit_to("recording_overlay", step.event, step.payload);
      } else {
        app.emit(step.event, step.payload);
      }
    }
    EXPECT_EQ(told_when_ready(), c.told);
    EXPECT_EQ(told_when_ready(), c.told) << "told the same again: the replay changed nothing";
  }
}

TEST_F(OverlayFirstShowTest, TheFirstDictationsPageIsToldItsRecording) {
  show_recording_overlay(app, "recording");
  loop->run_pending();
  app.emit_to("recording_overlay", "recording-ready", nullptr);
  EXPECT_EQ(told_when_ready(),
            (Lines{"show-overlay \"recording\" @recording_overlay", "recording-ready null @recording_overlay"}));
}

}  // namespace
}  // namespace quorvel::ui::overlay
