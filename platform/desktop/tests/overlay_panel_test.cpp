// The overlay panel's window hints as X sees them, its picture on the screen, and the monitors
// and pointer of the display.

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/json_value.h"
#include "fixture_pages.h"
#include "gui_harness.h"
#include "testing/command.h"
#include "testing/prerequisites.h"
#include "testing/scoped_environment.h"
#include "x_test_client.h"

namespace quorvel::desktop::testing {
namespace {

using nlohmann::json;
using platform::testing::run_command;

WindowOptions overlay_options() {
  WindowOptions options;
  options.label = "recording_overlay";
  options.page = "src/overlay/index.html";
  options.title = "Recording";
  options.inner_size = {256, 50};
  options.position = LogicalPosition{100, 200};
  options.panel = true;
  return options;
}

class OverlayPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness.assets = fixture_assets();
    QUORVEL_REQUIRE(platform::testing::missing_tools({"xdotool", "xprop", "xwininfo", "import", "convert"}));
    QUORVEL_REQUIRE(harness.start());
  }

  // The colour of one screen pixel as the X server has it, "r,g,b".
  std::string pixel(int x, int y) {
    std::string rgb;
    harness.on_main([&] {
      GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
      if (!shot) return;
      const guchar* p = gdk_pixbuf_read_pixels(shot);
      rgb = std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
      g_object_unref(shot);
    });
    return rgb;
  }

  GuiHarness harness;
};

TEST_F(OverlayPanelTest, PanelFloatsAboveOnEveryWorkspaceWithoutTakingFocus) {
  harness.run([&] {
    WindowOptions main;
    main.label = "main";
    main.title = "Quorvel";
    main.inner_size = {400, 300};
    auto main_window = harness.desktop().create_window(main).value();
    auto panel = harness.desktop().create_window(overlay_options()).value();
    ASSERT_TRUE(main_window->show());
    ASSERT_TRUE(main_window->set_focus());
    ASSERT_TRUE(panel->show());
    harness.sync_display();

    auto main_id = find_x_window("Quorvel", true);
    auto panel_id = find_x_window("Recording", true);
    ASSERT_TRUE(main_id && panel_id);
    auto focus = run_command({"xdotool", "getwindowfocus"});
    EXPECT_NE(std::stoul(focus.out), *panel_id) << "the panel took the focus";

    auto state = run_command({"xprop", "-id", std::to_string(*panel_id), "_NET_WM_STATE", "WM_HINTS"});
    for (const char* hint : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                             "_NET_WM_STATE_SKIP_PAGER", "Client accepts input or input focus: False"}) {
      EXPECT_NE(state.out.find(hint), std::string::npos) << hint << " missing from\n" << state.out;
    }
    auto main_hints = run_command({"xprop", "-id", std::to_string(*main_id), "WM_HINTS"});
    EXPECT_EQ(main_hints.out.find("input focus: False"), std::string::npos) << main_hints.out;

    auto info = run_command({"xwininfo", "-id", std::to_string(*panel_id)});
    EXPECT_NE(info.out.find("Depth: 32"), std::string::npos) << "no transparent visual:\n" << info.out;
    EXPECT_NE(info.out.find("Override Redirect State: yes"), std::string::npos)
        << "a window manager may give the panel the focus:\n" << info.out;
    auto geometry = run_command({"xdotool", "getwindowgeometry", std::to_string(*panel_id)});
    EXPECT_NE(geometry.out.find("Position: 100,200"), std::string::npos) << geometry.out;
    EXPECT_NE(geometry.out.find("Geometry: 256x50"), std::string::npos) << geometry.out;
  });
}

TEST_F(OverlayPanelTest, ScreenshotShowsWhatThePageDrawsAndNothingElse) {
  harness.run([&] {
    auto panel = harness.desktop().create_window(overlay_options()).value();
    ASSERT_TRUE(panel->show());
    auto ready = harness.page_messages.next();
    ASSERT_TRUE(ready);
    EXPECT_EQ(json::parse(ready->text), json({{"ready", "/src/overlay/index.html"}}));
    // The page reached the screen once its pill is there; no event tells when WebKit has drawn.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pixel(110, 210) != "255,0,0" && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string shot = harness.data_dir() + "/screen.png";
    ASSERT_TRUE(run_command({"import", "-window", "root", shot}).ok());
    auto at = [&](int x, int y) {
      auto crop = run_command({"convert", shot, "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                               "-format", "%[pixel:p{0,0}]", "info:"});
      return crop.out;
    };
    EXPECT_EQ(at(110, 210), "srgb(255,0,0)") << "the pill is not on the screen";
    // Right of the pill the panel is transparent: the (black) root shows through.
    EXPECT_EQ(at(300, 230), "srgb(0,0,0)") << "the panel's empty part is painted";
    if (const char* keep = std::getenv("QUORVEL_KEEP_SCREENSHOT")) std::filesystem::copy_file(shot, keep);
  });
}

// Each case runs in a process of its own (the toolkit reads its scale once).
class MonitorsAndPointerTest : public ::testing::TestWithParam<int> {};

TEST_P(MonitorsAndPointerTest, AreReportedInScreenPixels) {
  const int scale = GetParam();
  platform::testing::ScopedEnvironment environment;
  environment.set("GDK_SCALE", std::to_string(scale));
  GuiHarness harness;
  QUORVEL_REQUIRE(platform::testing::missing_tools({"xdotool"}));
  QUORVEL_REQUIRE(harness.start({.screens = {"2560x800x24"}}, [] { return publish_work_area(0, 32, 2560, 736); }));
  harness.run([&] {
    auto monitors = harness.desktop().monitors();
    ASSERT_TRUE(monitors) << monitors.error();
    const std::vector<Monitor> expected{
        {{{0, 0}, {2560, 800}}, {{0, 32}, {2560, 736}}, static_cast<double>(scale), true},
    };
    EXPECT_EQ(monitors.value(), expected);

    for (auto [x, y] : {std::pair{1500, 300}, std::pair{2, 798}}) {
      ASSERT_TRUE(run_command({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}).ok());
      auto pointer = harness.desktop().cursor_position();
      ASSERT_TRUE(pointer) << pointer.error();
      EXPECT_EQ(pointer.value(), (PhysicalPosition{x, y}));
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Scales, MonitorsAndPointerTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace quorvel::desktop::testing
