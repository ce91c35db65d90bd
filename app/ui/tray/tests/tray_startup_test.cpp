#include "core/events.h"
#include "ui/tray/tray_startup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/log_capture.h"
#include "desktop/desktop.h"
#include "desktop/in_memory_desktop.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "support/temp_folder.h"
#include "ui/overlay/tests/stepped_main_loop.h"
#include "ui/tray/tray_menu_builder.h"
#include "ui/tray/tray_sync.h"

namespace quorvel::ui::tray {
namespace {

namespace fs = std::filesystem;

class TrayStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_.path() / "res" / "tray");
    for (const char* name : {"tray_idle.png", "tray_idle_dark.png", "tray_recording.png"}) {
      fs::copy_file(fs::path(QUORVEL_TRAY_RESOURCES) / "tray" / name, folder_.path() / "res" / "tray" / name);
    }
    app_.manage(std::make_shared<settings::SettingsContext>(
        settings::SettingsContext{.store_path = folder_.path() / "settings.json",
                                  .keys = std::make_shared<settings::ProviderKeyVault>(
                                      std::make_shared<settings::InMemorySecretStore>())}));
    app_.manage<desktop::Desktop>(desktop_);
    app_.manage(std::make_shared<TraySyncState>(
        [this](TrayIconState state, const settings::AppSettings*) {
          ++snapshots_;
          TraySnapshot snapshot;
          snapshot.busy = state != TrayIconState::Idle;
          snapshot.icon = select_tray_icon(state, false, false);
          return snapshot;
        },
        load_tray_image, [] { return false; }));
  }
  void TearDown() override {
    app_.shutdown();
    settings::flush_settings_store();
  }

  desktop::InMemoryTrayIcon& tray() { return *desktop_->tray(); }

  test_support::TempFolder folder_;
  std::shared_ptr<ui::testing::SteppedMainLoop> loop_ =
      std::make_shared<ui::testing::SteppedMainLoop>();
  core::AppHandle app_ = core::AppHandle::create(
      {.main_loop = loop_, .paths = {.resource_dir = [path = folder_.path() / "res"] { return path; }}});
  std::shared_ptr<desktop::InMemoryDesktop> desktop_ = std::make_shared<desktop::InMemoryDesktop>();
  int snapshots_ = 0;
  std::shared_ptr<core::log::CapturingSink> capture_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached_{capture_};
};

TEST_F(TrayStartupTest, BuildsRegistersAndFirstSynchronisesTheIcon) {
  std::vector<std::string> chosen;
  ASSERT_TRUE(
      start_tray_icon(app_, [&](const core::AppHandle&, const std::string& id) { chosen.push_back(id); }));
  EXPECT_EQ(app_.try_state<desktop::TrayIcon>().get(), desktop_->tray().get())
      << "registered as shared state";
  EXPECT_EQ(tray().icon(), folder_.path() / "res" / "tray" / "tray_idle.png")
      << "no main window: the dark theme";
  EXPECT_EQ(tray().tooltip(), version_label());
  EXPECT_EQ(snapshots_, 1) << "the first synchronisation was requested";
  EXPECT_FALSE(tray().menu()) << "the menu comes with the first apply on the main thread";
  loop_->run_pending();
  ASSERT_TRUE(tray().menu());
  EXPECT_TRUE(tray().visible());

  tray().click("quit");
  tray().click("model_select:small");
  EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "model_select:small"}));

  app_.emit("model-state-changed", nullptr);
  app_.events().flush();
  EXPECT_EQ(snapshots_, 2) << "model changes refresh the tray";
}

TEST_F(TrayStartupTest, TheFirstImageFollowsTheMainWindowsTheme) {
  desktop::WindowOptions main;
  main.label = "main";
  ASSERT_TRUE(desktop_->create_window(main));
  ASSERT_TRUE(desktop_->window("main").value()->set_theme(desktop::Theme::Light));
  ASSERT_TRUE(start_tray_icon(app_, {}));
  EXPECT_EQ(tray().icon(), folder_.path() / "res" / "tray" / "tray_idle_dark.png");
  tray().click("settings");  // no handler: nothing happens
}

TEST_F(TrayStartupTest, SwitchedOffTheIconIsStillBuiltAndSynchronisedThenHidden) {
  settings::update_settings(app_, [](settings::AppSettings& s) { s.show_tray_icon = false; });
  ASSERT_TRUE(start_tray_icon(app_, {}));
  EXPECT_FALSE(tray().visible());
  EXPECT_EQ(snapshots_, 1);
  EXPECT_TRUE(capture_->contains(core::log::Level::Info, "Tray visibility set to: false"));
}

TEST_F(TrayStartupTest, FailsWithoutItsImageOrWhenTheDesktopRefuses) {
  fs::remove(folder_.path() / "res" / "tray" / "tray_idle.png");
  auto missing = start_tray_icon(app_, {});
  EXPECT_FALSE(missing);
  EXPECT_NE(missing.error().find("tray_idle.png"), std::string::npos) << missing.error();
  EXPECT_FALSE(app_.try_state<desktop::TrayIcon>());

  fs::copy_file(fs::path(QUORVEL_TRAY_RESOURCES) / "tray" / "tray_idle.png",
                folder_.path() / "res" / "tray" / "tray_idle.png");
  desktop_->fail("create_tray_icon", "no status notifier");
  auto refused = start_tray_icon(app_, {});
  EXPECT_EQ(refused.error(), "no status notifier");
  EXPECT_FALSE(app_.try_state<desktop::TrayIcon>());
  EXPECT_EQ(snapshots_, 0);

  auto unconfigured = core::AppHandle::create();
  unconfigured.manage<desktop::Desktop>(desktop_);
  EXPECT_FALSE(start_tray_icon(unconfigured, {})) << "no resource folder";
  EXPECT_FALSE(start_tray_icon(core::AppHandle::create(), {})) << "no desktop";
}

}  // namespace
}  // namespace quorvel::ui::tray
