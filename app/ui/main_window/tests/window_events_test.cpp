#include "ui/main_window/window_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ui/main_window/show_main_window.h"
#include "ui/overlay/overlay_display.h"
#include "ui/overlay/tests/overlay_fixture.h"
#include "ui/tray/tray_start_options.h"
#include "ui/tray/tray_sync.h"

namespace quorvel::ui::main_window {
namespace {

using namespace std::chrono_literals;
using core::log::Level;
using desktop::ActivationPolicy;

class WindowEventsTest : public ui::testing::OverlayFixture {
 protected:
  void SetUp() override {
    OverlayFixture::SetUp();
    create_overlay();
    desktop::WindowOptions options;
    options.label = "main";
    ASSERT_TRUE(desktop->create_window(options).ok());
    main = desktop->in_memory_window("main");
    ASSERT_TRUE(main->show().ok());
    app.manage(cli);
    app.manage<desktop::TrayIcon>(tray);
    app.manage(std::make_shared<tray::TraySyncState>(
        [this](tray::TrayIconState, const settings::AppSettings*) {
          ++snapshots;
          return tray::TraySnapshot{};
        },
        [](const std::filesystem::path& file) -> desktop::Result<tray::TrayImage> {
          return tray::TrayImage{file};
        },
        [] { return false; }));
    settings::save_settings(app, settings::load_settings(app));
  }

  void close(desktop::Window& window) { handle_window_event(app, window, desktop::CloseRequested{}); }
  std::string stored() {
    std::ifstream in(folder.path() / "settings.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::shared_ptr<desktop::InMemoryWindow> main;
  std::shared_ptr<tray::TrayStartOptions> cli = std::make_shared<tray::TrayStartOptions>();
  std::shared_ptr<desktop::InMemoryTrayIcon> tray =
      std::make_shared<desktop::InMemoryTrayIcon>(desktop::TrayOptions{});
  std::atomic<int> snapshots{0};
};

TEST_F(WindowEventsTest, FirstCloseOfTheMainWindowTellsOnceWhereTheApplicationWent) {
  close(*main);
  EXPECT_FALSE(main->is_visible().value());
  EXPECT_TRUE(settings::load_settings(app).close_hint_shown);
  EXPECT_EQ(desktop->policies(), std::vector<ActivationPolicy>{ActivationPolicy::Accessory});
  ASSERT_TRUE(loop->run_next());
  EXPECT_TRUE(window->is_visible().value());
  app.events().flush();
  EXPECT_TRUE(sink->events_named("settings-changed").empty()) << "the hint is not announced";
  EXPECT_EQ(
      delivered().back(),
      R"(orvana-notice {"kind":"info","key":"orvana.notice.runningInTray","detail":null})");
  clock->wait_for_waiters(1);
  clock->advance(5999ms);
  EXPECT_EQ(loop->queued(), 0u);
  clock->advance(1ms);
  ASSERT_TRUE(loop->run_next()) << "the notice ends after 6 s";
  EXPECT_EQ(delivered(), std::vector<std::string>{"hide-overlay null"});

  ASSERT_TRUE(main->show().ok());
  settings::flush_settings_store();
  const std::string before = stored();
  const auto written = std::filesystem::last_write_time(folder.path() / "settings.json");
  close(*main);
  EXPECT_FALSE(main->is_visible().value());
  settings::flush_settings_store();
  EXPECT_EQ(stored(), before) << "no second save";
  EXPECT_EQ(std::filesystem::last_write_time(folder.path() / "settings.json"), written) << "no second save";
  EXPECT_EQ(loop->queued(), 0u) << "no second notice";
  EXPECT_EQ(desktop->policies().size(), 2u);
}

TEST_F(WindowEventsTest, FirstCloseDuringADictationLeavesItsOverlay) {
  overlay::show_recording_overlay(app, "recording");
  loop->run_pending();
  close(*main);
  ASSERT_TRUE(loop->run_next());
  clock->wait_for_waiters(1);
  clock->advance(6s);
  ASSERT_TRUE(loop->run_next());
  EXPECT_TRUE(window->is_visible().value());
  EXPECT_EQ(window->size(), (desktop::LogicalSize{256, 50}));
  EXPECT_EQ(delivered().back(), "show-overlay \"recording\"");
}

TEST_F(WindowEventsTest, WithoutATrayIconClosingTheMainWindowQuits) {
  struct Case {
    const char* name;
    bool show_tray_icon;
    bool no_tray;
    bool tray_host;
  };
  const Case cases[] = {{"tray switched off", false, false, true},
                        {"--no-tray", true, true, true},
                        {"no tray host running", true, false, false}};
  int quits = 0;
  for (const Case& c : cases) {
    settings::update_settings(app, [&](settings::AppSettings& s) { s.show_tray_icon = c.show_tray_icon; });
    cli->no_tray = c.no_tray;
    desktop->set_tray_host(c.tray_host);
    ASSERT_TRUE(main->show().ok());
    close(*main);
    EXPECT_FALSE(main->is_visible().value()) << c.name;
    EXPECT_EQ(loop->quits(), ++quits) << c.name;
    EXPECT_FALSE(settings::load_settings(app).close_hint_shown) << c.name;
    EXPECT_EQ(loop->queued(), 0u) << c.name;
    EXPECT_TRUE(desktop->policies().empty()) << c.name;
  }
}

TEST_F(WindowEventsTest, ATrayHostThatStartsLaterMakesTheCloseHideAgain) {
  desktop->set_tray_host(false);
  close(*main);
  EXPECT_EQ(loop->quits(), 1);
  desktop->set_tray_host(true);
  ASSERT_TRUE(main->show().ok());
  close(*main);
  EXPECT_EQ(loop->quits(), 1) << "quit with a tray host running";
  EXPECT_FALSE(main->is_visible().value());
  EXPECT_EQ(desktop->policies(), (std::vector<ActivationPolicy>{ActivationPolicy::Accessory}));
}

TEST_F(WindowEventsTest, CloseOfAnotherWindowHidesItAndLeavesTheTaskBar) {
  ASSERT_TRUE(window->show().ok());
  close(*window);
  EXPECT_FALSE(window->is_visible().value());
  EXPECT_FALSE(settings::load_settings(app).close_hint_shown);
  EXPECT_EQ(loop->queued(), 0u);
  EXPECT_EQ(desktop->policies(), std::vector<ActivationPolicy>{ActivationPolicy::Accessory});
}

TEST_F(WindowEventsTest, RefusalsOfTheCloseStepsAreLoggedOrDropped) {
  main->fail("hide", "cannot hide");
  desktop->fail("set_activation_policy", "no window manager");
  close(*main);
  EXPECT_TRUE(capture->contains(Level::Error, "Failed to set activation policy: no window manager"));
  EXPECT_EQ(capture->messages(Level::Error).size(), 1u) << "a failed hide is not reported";
  EXPECT_TRUE(settings::load_settings(app).close_hint_shown);
}

TEST_F(WindowEventsTest, ThemeChangeIsLoggedAndRefreshesTheTrayOnce) {
  handle_window_event(app, *main, desktop::ThemeChanged{desktop::Theme::Dark});
  EXPECT_TRUE(capture->contains(Level::Info, "Theme changed to: Dark"));
  EXPECT_EQ(snapshots.load(), 1);
  handle_window_event(app, *main, desktop::ThemeChanged{desktop::Theme::Light});
  EXPECT_TRUE(capture->contains(Level::Info, "Theme changed to: Light"));
  EXPECT_EQ(snapshots.load(), 2);
  EXPECT_TRUE(main->is_visible().value());
}

TEST_F(WindowEventsTest, ReopenRecreatesTheTrayIconOnlyWhenTheMainWindowIsNotVisible) {
  handle_run_event(app, RunEvent::Reopen);
  EXPECT_TRUE(tray->calls().empty());
  EXPECT_EQ(desktop->policies(), std::vector<ActivationPolicy>{ActivationPolicy::Regular});

  ASSERT_TRUE(main->hide().ok());
  handle_run_event(app, RunEvent::Reopen);
  EXPECT_EQ(tray->calls(), (std::vector<std::string>{"set_visible", "set_visible"}));
  EXPECT_TRUE(main->is_visible().value());

  main->fail("is_visible", "no answer");
  handle_run_event(app, RunEvent::Reopen);
  EXPECT_EQ(tray->calls().size(), 4u) << "an unanswered question counts as not visible";
}

TEST_F(WindowEventsTest, ShowMainWindowRunsEveryStepAndLogsEachFailure) {
  ASSERT_TRUE(main->hide().ok());
  show_main_window(app);
  auto calls = main->calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_TRUE(main->is_visible().value());
  EXPECT_TRUE(capture->messages(Level::Error).empty());

  for (const char* op : {"unminimize", "show", "set_focus"}) main->fail(op, std::string(op) + " refused");
  desktop->fail("set_activation_policy", "refused");
  show_main_window(app);
  EXPECT_EQ(capture->messages(Level::Error),
            (std::vector<std::string>{"Failed to unminimize webview window: unminimize refused",
                                      "Failed to show webview window: show refused",
                                      "Failed to focus webview window: set_focus refused",
                                      "Failed to set activation policy to Regular: refused"}));
  EXPECT_EQ(desktop->policies().size(), 2u);
}

TEST(ShowMainWindowWithoutIt, ListsTheWindowsThatExist) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  auto app = core::AppHandle::create();
  auto desktop = std::make_shared<desktop::InMemoryDesktop>();
  app.manage<desktop::Desktop>(desktop);
  for (const char* label : {"recording_overlay", "about"}) {
    desktop::WindowOptions options;
    options.label = label;
    ASSERT_TRUE(desktop->create_window(options).ok());
  }
  show_main_window(app);
  EXPECT_EQ(
      capture->messages(Level::Error),
      std::vector<std::string>{R"(Main window not found. Webview labels: ["recording_overlay", "about"])"});
  EXPECT_TRUE(desktop->policies().empty());
}

TEST_F(WindowEventsTest, TheInstalledHandlerReceivesTheDesktopsWindowEvents) {
  install_window_event_handler(app);
  ASSERT_TRUE(desktop->raise_window_event("main", desktop::CloseRequested{}));
  EXPECT_FALSE(main->is_visible().value());
  loop->run_pending();
  app.shutdown();  // the handler holds the application
}

}  // namespace
}  // namespace quorvel::ui::main_window
