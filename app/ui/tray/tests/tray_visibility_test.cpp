#include "ui/tray/tray_visibility.h"

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "desktop/in_memory_desktop.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "support/temp_folder.h"
#include "ui/tray/tray_start_options.h"

namespace quorvel::ui::tray {
namespace {

using core::log::Level;

class TrayVisibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.manage<desktop::TrayIcon>(tray_);
    app_.manage(std::make_shared<settings::SettingsContext>(
        settings::SettingsContext{.store_path = folder_.path() / "settings.json",
                                  .keys = std::make_shared<settings::ProviderKeyVault>(
                                      std::make_shared<settings::InMemorySecretStore>())}));
  }
  void TearDown() override { settings::flush_settings_store(); }

  core::AppHandle app_ = core::AppHandle::create();
  std::shared_ptr<desktop::InMemoryTrayIcon> tray_ =
      std::make_shared<desktop::InMemoryTrayIcon>(desktop::TrayOptions{});
  test_support::TempFolder folder_;
  std::shared_ptr<core::log::CapturingSink> capture_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached_{capture_};
};

TEST_F(TrayVisibilityTest, SetVisibilityLogsTheOutcome) {
  set_tray_visibility(app_, false);
  EXPECT_FALSE(tray_->visible());
  EXPECT_TRUE(capture_->contains(Level::Info, "Tray visibility set to: false"));
  tray_->fail("set_visible", "no host");
  set_tray_visibility(app_, true);
  EXPECT_TRUE(capture_->contains(Level::Error, "Failed to set tray visibility: no host"));
}

TEST_F(TrayVisibilityTest, RecreateHidesThenShows) {
  recreate_tray_icon(app_);
  EXPECT_EQ(tray_->calls(), (std::vector<std::string>{"set_visible", "set_visible"}));
  EXPECT_TRUE(tray_->visible());
  EXPECT_TRUE(capture_->contains(Level::Info, "Recreating tray icon on relaunch"));

  tray_->fail("set_visible", "gone");
  recreate_tray_icon(app_);
  EXPECT_TRUE(capture_->contains(Level::Error, "Failed to recreate tray icon: gone"));
  EXPECT_EQ(tray_->calls().size(), 3u) << "the first failure ends the routine";
}

TEST_F(TrayVisibilityTest, RecreateDoesNothingWhenTheTrayIsSwitchedOff) {
  settings::update_settings(app_, [](settings::AppSettings& s) { s.show_tray_icon = false; });
  recreate_tray_icon(app_);
  auto without_setting = core::AppHandle::create();
  without_setting.manage<desktop::TrayIcon>(tray_);
  TrayStartOptions args;
  args.no_tray = true;
  without_setting.manage(std::make_shared<TrayStartOptions>(args));
  recreate_tray_icon(without_setting);
  EXPECT_TRUE(tray_->calls().empty());
  EXPECT_TRUE(capture_->records().empty());
}

TEST(MainWindowIsLight, FollowsTheMainWindowsTheme) {
  auto app = core::AppHandle::create();
  EXPECT_FALSE(main_window_is_light(app)) << "no desktop";
  auto desktop = std::make_shared<desktop::InMemoryDesktop>();
  app.manage<desktop::Desktop>(desktop);
  EXPECT_FALSE(main_window_is_light(app)) << "no main window";
  desktop::WindowOptions options;
  options.label = "main";
  ASSERT_TRUE(desktop->create_window(options).ok());
  auto main = desktop->in_memory_window("main");
  main->set_desktop_theme(desktop::Theme::Light);
  EXPECT_TRUE(main_window_is_light(app));
  ASSERT_TRUE(main->set_theme(desktop::Theme::Dark).ok());
  EXPECT_FALSE(main_window_is_light(app));
  ASSERT_TRUE(main->set_theme(desktop::Theme::Light).ok());
  main->fail("theme", "unreadable");
  EXPECT_FALSE(main_window_is_light(app));
}

}  // namespace
}  // namespace quorvel::ui::tray
