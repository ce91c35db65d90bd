// The overlay and the main window's close on the real desktop layer, on a private X display:
// where the panel lands and how large it is for each state, what it shows on the screen, its hide
// after the delay, and the main window leaving the task bar after a close.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <thread>

#include "core/clock.h"
#include "desktop/webview_window.h"
#include "fixture_pages.h"
#include "gui_harness.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "support/temp_folder.h"
#include "testing/command.h"
#include "testing/daemon_process.h"
#include "testing/prerequisites.h"
#include "ui/main_window/show_main_window.h"
#include "ui/main_window/window_events.h"
#include "ui/overlay/overlay_control.h"
#include "ui/overlay/overlay_display.h"
#include "ui/overlay/overlay_window.h"
#include "ui/tray/tray_start_options.h"

namespace quorvel::ui::main_window {
namespace {

using desktop::testing::find_x_window;
using platform::testing::run_command;

const std::string kTrayHost = std::string(QUORVEL_DESKTOP_TEST_DIR) + "/fake_status_notifier_watcher.py";

class OverlayOnDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness.assets = desktop::testing::fixture_assets();
    QUORVEL_REQUIRE(platform::testing::missing_tools({"xdotool", "xprop", "import", "convert"}));
    QUORVEL_REQUIRE(harness.start());
    app = core::AppHandle::create({.main_loop = harness.loop()});
    app.manage<desktop::Desktop>(std::shared_ptr<desktop::GtkDesktop>(&harness.desktop(), [](auto*) {}));
    app.manage(std::make_shared<settings::SettingsContext>(
        settings::SettingsContext{.store_path = folder.path() / "settings.json",
                                  .keys = std::make_shared<settings::ProviderKeyVault>(
                                      std::make_shared<settings::InMemorySecretStore>())}));
    app.manage(std::make_shared<tray::TrayStartOptions>());
    // Timers as in production, and each one reported once it handed its work to the main thread.
    overlay::OverlayTimings timings;
    timings.launch_timer = [this](const core::AppHandle& a, core::Clock::duration delay,
                                  std::function<void()> fire) {
      overlay::detached_timer_thread()(a, delay, [this, fire = std::move(fire)] {
        fire();
        timers_fired.push(true);
      });
    };
    app.manage(std::make_shared<overlay::OverlayControl>(timings));
  }
  void TearDown() override {
    app.shutdown();
    settings::flush_settings_store();
  }

  std::string geometry(unsigned long id) {
    return run_command({"xdotool", "getwindowgeometry", std::to_string(id)}).out;
  }
  std::string pixel(const std::string& shot, int x, int y) {
    return run_command({"convert", shot, "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                        "-format", "%[pixel:p{0,0}]", "info:"})
        .out;
  }
  bool skips_task_bar(desktop::Window& window) {
    bool skip = false;
    harness.on_main([&] {
      skip = gtk_window_get_skip_taskbar_hint(
          GTK_WINDOW(dynamic_cast<desktop::WebviewWindow&>(window).gtk_window()));
    });
    return skip;
  }

  desktop::testing::GuiHarness harness;
  test_support::TempFolder folder;
  core::AppHandle app = core::AppHandle::create();
  desktop::testing::Inbox<bool> timers_fired;
};

TEST_F(OverlayOnDisplayTest, PanelIsPlacedAndSizedPerStateAndHidesAfterTheDelay) {
  harness.run([&] {
    overlay::build_recording_overlay_on_first_show(app, {});
    ASSERT_TRUE(overlay::overlay_window_to_show(app));
    harness.sync_display();
    EXPECT_FALSE(find_x_window("Recording", true)) << "created hidden";

    overlay::show_recording_overlay(app, "recording");
    harness.on_main([] {});  // the show ran
    harness.sync_display();
    auto panel = find_x_window("Recording", true);
    ASSERT_TRUE(panel);
    // Bottom centre of the 1280x800 screen: x = (1280 - 256) / 2, y = 800 - 50 - 15.
    EXPECT_NE(geometry(*panel).find("Position: 512,735"), std::string::npos) << geometry(*panel);
    EXPECT_NE(geometry(*panel).find("Geometry: 256x50"), std::string::npos) << geometry(*panel);

    settings::update_settings(
        app, [](settings::AppSettings& s) { s.overlay_position = settings::OverlayPosition::Top; });
    overlay::show_recording_overlay(app, "streaming");
    harness.on_main([] {});
    harness.sync_display();
    EXPECT_NE(geometry(*panel).find("Position: 440,46"), std::string::npos) << geometry(*panel);
    EXPECT_NE(geometry(*panel).find("Geometry: 400x120"), std::string::npos) << geometry(*panel);

    // The page's pill (128x50 at the panel's corner) on the screen; the rest of the panel is
    // transparent. WebKit gives no signal when its drawing reaches the X window.
    std::string shot = harness.data_dir() + "/screen.png";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      ASSERT_TRUE(run_command({"import", "-window", "root", shot}).ok());
      if (pixel(shot, 450, 56) == "srgb(255,0,0)") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(pixel(shot, 450, 56), "srgb(255,0,0)") << "the overlay is not on the screen";
    EXPECT_EQ(pixel(shot, 700, 120), "srgb(0,0,0)") << "the panel's empty part is painted";
    EXPECT_EQ(pixel(shot, 450, 700), "srgb(0,0,0)") << "something is left at the old bottom place";
    if (const char* keep = std::getenv("QUORVEL_KEEP_SCREENSHOT")) std::filesystem::copy_file(shot, keep);

    overlay::hide_recording_overlay(app);
    harness.sync_display();
    EXPECT_TRUE(find_x_window("Recording", true)) << "hidden before the delay";
    ASSERT_TRUE(timers_fired.next());
    harness.on_main([] {});  // the hide that the timer handed over ran
    harness.sync_display();
    EXPECT_FALSE(find_x_window("Recording", true));
  });
}

TEST_F(OverlayOnDisplayTest, WithATrayHostClosingTheMainWindowHidesItAndLeavesTheTaskBar) {
  platform::testing::DaemonProcess tray_host;
  ASSERT_EQ(tray_host.start({"/usr/bin/python3", kTrayHost, "{fd}"}, std::chrono::seconds(30)), "ready")
      << tray_host.error();
  harness.run([&] {
    install_window_event_handler(app);
    desktop::WindowOptions options;
    options.label = "main";
    options.title = "Quorvel";
    options.inner_size = {400, 300};
    auto main = harness.desktop().create_window(options).value();
    show_main_window(app);
    harness.sync_display();
    auto id = find_x_window("Quorvel", true);
    ASSERT_TRUE(id);
    EXPECT_FALSE(skips_task_bar(*main));

    // A close request as the window manager sends it.
    harness.on_main([&] {
      GdkEvent* event = gdk_event_new(GDK_DELETE);
      GtkWidget* widget = dynamic_cast<desktop::WebviewWindow&>(*main).gtk_window();
      event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
      gtk_main_do_event(event);
      gdk_event_free(event);
    });
    harness.sync_display();
    EXPECT_FALSE(find_x_window("Quorvel", true)) << "still shown after the close";
    EXPECT_TRUE(skips_task_bar(*main));
    EXPECT_TRUE(settings::load_settings(app).close_hint_shown);

    // Mapped again while accessory, the window tells X to leave it out of task bars.
    ASSERT_TRUE(main->show());
    harness.sync_display();
    auto state = run_command({"xprop", "-id", std::to_string(*id), "_NET_WM_STATE"});
    EXPECT_NE(state.out.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state.out;

    show_main_window(app);
    EXPECT_FALSE(skips_task_bar(*main));
  });
}

}  // namespace
}  // namespace quorvel::ui::main_window
