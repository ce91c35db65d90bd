#include "ui/overlay/overlay_placement.h"

#include <gtest/gtest.h>

#include <limits>

#include "desktop/desktop.h"
#include "desktop/in_memory_desktop.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "support/temp_folder.h"

namespace quorvel::ui::overlay {
namespace {

using desktop::LogicalPosition;
using desktop::Monitor;
using desktop::PhysicalPosition;
using settings::OverlayPosition;

Monitor monitor(int x, int y, int w, int h, double scale = 1, bool primary = false) {
  return {
      .geometry = {{x, y}, {w, h}}, .work_area = {{x, y}, {w, h}}, .scale_factor = scale, .primary = primary};
}

Monitor with_work_area(Monitor m, int x, int y, int w, int h) {
  m.work_area = {{x, y}, {w, h}};
  return m;
}

struct PlacementCase {
  const char* name;
  std::vector<Monitor> monitors;
  std::optional<PhysicalPosition> pointer;
  OverlayPosition where;
  desktop::LogicalSize size;
  std::optional<LogicalPosition> expected;
};

const Monitor kMain = monitor(0, 0, 1920, 1080, 1, true);

TEST(PlaceOverlay, FollowsThePointerElseTheMainDisplay) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const PlacementCase cases[] = {
      {"pointer on the main monitor, bottom",
       {kMain},
       PhysicalPosition{100, 100},
       OverlayPosition::Bottom,
       {256, 50},
       LogicalPosition{832, 1015}},
      {"top is 46 below the monitor's top",
       {kMain},
       PhysicalPosition{100, 100},
       OverlayPosition::Top,
       {256, 50},
       LogicalPosition{832, 46}},
      {"streaming size",
       {kMain},
       PhysicalPosition{100, 100},
       OverlayPosition::Bottom,
       {400, 120},
       LogicalPosition{760, 945}},
      {"monitor left of the main one, at negative x",
       {kMain, monitor(-1280, 0, 1280, 1024)},
       PhysicalPosition{-640, 500},
       OverlayPosition::Bottom,
       {256, 50},
       LogicalPosition{-768, 959}},
      {"pointer on the right edge belongs to the next monitor",
       {monitor(0, 0, 1920, 1080, 1, true), monitor(1920, 0, 1280, 1024)},
       PhysicalPosition{1920, 10},
       OverlayPosition::Top,
       {256, 50},
       LogicalPosition{2432, 46}},
      {"pointer on the bottom edge belongs to the monitor below",
       {kMain, monitor(0, 1080, 1920, 1080)},
       PhysicalPosition{10, 1080},
       OverlayPosition::Top,
       {256, 50},
       LogicalPosition{832, 1126}},
      {"pointer past the last edge: main display",
       {monitor(0, 0, 1280, 1024), monitor(1280, 0, 1920, 1080, 1, true)},
       PhysicalPosition{3200, 0},
       OverlayPosition::Top,
       {256, 50},
       LogicalPosition{2112, 46}},
      {"bottom stays 15 above the work area (a bottom panel)",
       {with_work_area(kMain, 0, 0, 1920, 1000)},
       PhysicalPosition{0, 0},
       OverlayPosition::Bottom,
       {256, 50},
       LogicalPosition{832, 935}},
      {"work area below a top panel does not move the top placement",
       {with_work_area(kMain, 0, 30, 1920, 1050)},
       PhysicalPosition{0, 0},
       OverlayPosition::Top,
       {256, 50},
       LogicalPosition{832, 46}},
      {"scale 2",
       {monitor(0, 0, 3840, 2160, 2, true)},
       PhysicalPosition{1000, 1000},
       OverlayPosition::Bottom,
       {256, 50},
       LogicalPosition{832, 1015}},
      {"scale 2 monitor right of a scale 1 one",
       {kMain, monitor(1920, 0, 3840, 2160, 2)},
       PhysicalPosition{2500, 500},
       OverlayPosition::Top,
       {256, 50},
       LogicalPosition{1792, 46}},
      {"pointer unknown: the primary monitor, not the first",
       {monitor(-1280, 0, 1280, 1024), kMain},
       std::nullopt,
       OverlayPosition::Top,
       {256, 50},
       LogicalPosition{832, 46}},
      {"no primary: the first monitor",
       {monitor(-1280, 0, 1280, 1024), monitor(0, 0, 1920, 1080)},
       std::nullopt,
       OverlayPosition::Top,
       {256, 50},
       LogicalPosition{-768, 46}},
      {"unusable monitors are skipped",
       {monitor(0, 0, 1920, 1080, 0, true), monitor(0, 0, 0, 1080, 1, true),
        monitor(0, 0, 1920, 1080, nan, true), monitor(0, 0, 1920, 1080, -1, true),
        monitor(1920, 0, 1280, 1024)},
       PhysicalPosition{10, 10},
       OverlayPosition::Top,
       {256, 50},
       LogicalPosition{2432, 46}},
      {"no monitors", {}, PhysicalPosition{0, 0}, OverlayPosition::Top, {256, 50}, std::nullopt},
      {"only unusable monitors",
       {monitor(0, 0, 1920, 1080, 0, true)},
       std::nullopt,
       OverlayPosition::Top,
       {256, 50},
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_overlay(c.monitors, c.pointer, c.where, c.size), c.expected) << c.name;
  }
}

TEST(PlaceOverlay, TruncatesTheLogicalRectanglesOfFractionalScales) {
  // At scale 1.5 the monitor 1921 pixels wide spans logical 0..1280 (truncated); the pointer at
  // pixel 1920 is logical 1280, on the edge, so the next monitor is chosen.
  const std::vector<Monitor> monitors{monitor(0, 0, 1921, 1080, 1.5, true),
                                      monitor(1921, 0, 1280, 1024, 1.5)};
  const auto placed = place_overlay(monitors, PhysicalPosition{1920, 10}, OverlayPosition::Top, {256, 50});
  ASSERT_TRUE(placed);
  EXPECT_DOUBLE_EQ(placed->x, 1921 / 1.5 + (1280 / 1.5 - 256) * 0.5);
}

class ComputeOverlayPositionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.manage(std::make_shared<settings::SettingsContext>(
        settings::SettingsContext{.store_path = folder_.path() / "settings.json",
                                  .keys = std::make_shared<settings::ProviderKeyVault>(
                                      std::make_shared<settings::InMemorySecretStore>())}));
    app_.manage<desktop::Desktop>(desktop_);
  }
  void TearDown() override { settings::flush_settings_store(); }

  test_support::TempFolder folder_;
  core::AppHandle app_ = core::AppHandle::create();
  std::shared_ptr<desktop::InMemoryDesktop> desktop_ = std::make_shared<desktop::InMemoryDesktop>();
};

TEST_F(ComputeOverlayPositionTest, ReadsTheStoredPositionThePointerAndTheMonitors) {
  desktop_->set_monitors({kMain, monitor(1920, 0, 1280, 1024)});
  desktop_->set_cursor(PhysicalPosition{2000, 10});
  EXPECT_EQ(compute_overlay_position(app_, {256, 50}), (LogicalPosition{2432, 959}))
      << "bottom is the default";
  settings::update_settings(app_,
                            [](settings::AppSettings& s) { s.overlay_position = OverlayPosition::Top; });
  EXPECT_EQ(compute_overlay_position(app_, {256, 50}), (LogicalPosition{2432, 46}));
  desktop_->set_cursor(std::nullopt);
  EXPECT_EQ(compute_overlay_position(app_, {256, 50}), (LogicalPosition{832, 46})) << "unreadable pointer";
}

TEST_F(ComputeOverlayPositionTest, NoPositionWithoutMonitorsOrDesktop) {
  desktop_->set_monitors({});
  EXPECT_EQ(compute_overlay_position(app_, {256, 50}), std::nullopt);
  desktop_->set_monitors({kMain});
  desktop_->fail("monitors", "no display");
  EXPECT_EQ(compute_overlay_position(app_, {256, 50}), std::nullopt);
  EXPECT_EQ(compute_overlay_position(core::AppHandle::create(), {256, 50}), std::nullopt);
}

}  // namespace
}  // namespace quorvel::ui::overlay
