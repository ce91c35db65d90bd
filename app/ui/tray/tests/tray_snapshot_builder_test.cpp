#include "ui/tray/tray_snapshot_builder.h"

#include <gtest/gtest.h>

#include "desktop/desktop.h"
#include "desktop/in_memory_desktop.h"
#include "managers/model/tests/model_fixture.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "settings/settings_store.h"
#include "ui/tray/tray_menu_builder.h"
#include "ui/tray/tray_startup.h"
#include "ui/tray/update_checks.h"
#include "ui/tray/update_ready_version.h"

namespace quorvel::ui::tray {
namespace {

class TraySnapshotBuilderTest : public managers::testing::ModelFixture {
 protected:
  void TearDown() override {
    if (transcription_) transcription_->shutdown();
    transcription_.reset();
    ModelFixture::TearDown();
  }

  void start() {
    const auto models = create();
    app_.manage(models);
    transcription_ = managers::transcription::TranscriptionManager::create(app_, models);
    app_.manage(transcription_);
  }

  // Starts the tray as the application does, in a build with or without an update host and key,
  // and returns the ids of its first menu.
  std::vector<std::string> started_tray_ids(bool updates_configured) {
    for (const char* name : {"tray_idle.png", "tray_idle_dark.png"}) {
      std::filesystem::create_directories(resource_dir() / "tray");
      std::filesystem::copy_file(std::filesystem::path(QUORVEL_TRAY_RESOURCES) / "tray" / name,
                                 resource_dir() / "tray" / name);
    }
    app_.manage<desktop::Desktop>(desktop_);
    app_.manage(std::make_shared<UpdateAvailability>(UpdateAvailability{.configured = updates_configured}));
    register_tray_sync_state(app_);
    EXPECT_TRUE(start_tray_icon(app_, {}));
    app_.main_loop().post([this] { app_.main_loop().quit(); });
    app_.main_loop().run();  // the first apply
    std::vector<std::string> ids;
    const auto menu = desktop_->tray()->menu();
    EXPECT_TRUE(menu);
    if (menu) {
      for (const auto& entry : *menu) ids.push_back(entry.id);
    }
    return ids;
  }

  std::shared_ptr<managers::transcription::TranscriptionManager> transcription_;
  std::shared_ptr<desktop::InMemoryDesktop> desktop_ = std::make_shared<desktop::InMemoryDesktop>();
};

TEST_F(TraySnapshotBuilderTest, ReadsSettingsModelsUpdateAndState) {
  managers::testing::write_file(models_dir() / "ggml-small.bin", "model");
  start();
  settings::update_settings(app_, [](settings::AppSettings& s) {
    s.selected_model = "small";
    s.app_language = "zh-CN";
    s.speech_provider = settings::SpeechProviderId::Local;
    s.update_checks_enabled = false;
  });
  set_update_ready_version("1.2.0");

  const TraySnapshot recording = build_tray_snapshot(app_, TrayIconState::Recording, settings::load_settings(app_), [] { return true; });
  EXPECT_EQ(recording.selected_model, "small");
  ASSERT_EQ(recording.models.size(), 1u) << "only downloaded models";
  EXPECT_EQ(recording.models[0].first, "small");
  EXPECT_EQ(recording.app_language, "zh-CN");
  EXPECT_EQ(recording.update_version, "1.2.0");
  EXPECT_TRUE(recording.busy);
  EXPECT_TRUE(recording.shortcuts_blocked);
  EXPECT_FALSE(recording.model_loaded);
  EXPECT_FALSE(recording.update_checks_enabled);
  EXPECT_TRUE(recording.local_speech);
  EXPECT_EQ(recording.icon, "tray/tray_recording.png") << "no main window: the dark-theme image";

  const TraySnapshot idle = build_tray_snapshot(app_, TrayIconState::Idle, settings::load_settings(app_), [] { return true; });
  EXPECT_FALSE(idle.busy);
  EXPECT_EQ(idle.icon, "tray/tray_idle_warning.png");
  EXPECT_FALSE(build_tray_snapshot(app_, TrayIconState::Idle, settings::load_settings(app_)).shortcuts_blocked);
}

TEST_F(TraySnapshotBuilderTest, ARefusedShortcutIsListedAndWarnsOnTheIcon) {
  start();
  const std::vector<TrayShortcutClash> clashes = {{"Alt+Space", "held by another program"}};
  const TraySnapshot clashed =
      build_tray_snapshot(app_, TrayIconState::Idle, settings::load_settings(app_), {}, [&] { return clashes; });
  EXPECT_EQ(clashed.shortcut_clashes, clashes);
  EXPECT_FALSE(clashed.shortcuts_blocked);
  EXPECT_EQ(clashed.icon, "tray/tray_idle_warning.png");
  EXPECT_EQ(build_tray_snapshot(app_, TrayIconState::Idle, settings::load_settings(app_), {}, [] {
              return std::vector<TrayShortcutClash>{};
            }).icon,
            "tray/tray_idle.png");
}

TEST_F(TraySnapshotBuilderTest, CloudProviderIsNotLocalSpeech) {
  start();
  settings::update_settings(
      app_, [](settings::AppSettings& s) { s.speech_provider = settings::SpeechProviderId::Soniox; });
  const TraySnapshot snapshot = build_tray_snapshot(app_, TrayIconState::Idle, settings::load_settings(app_));
  EXPECT_FALSE(snapshot.local_speech);
  EXPECT_TRUE(snapshot.models.empty());
}

TEST_F(TraySnapshotBuilderTest, TheRegisteredSyncStateShowsTheApplicationsSnapshot) {
  start();
  settings::update_settings(app_, [](settings::AppSettings& s) {
    s.speech_provider = settings::SpeechProviderId::Soniox;
    s.app_language = "zh";
  });
  set_update_ready_version("2.0.0");
  EXPECT_EQ(started_tray_ids(true), (std::vector<std::string>{"version", "", "install_update", "", "copy_last_transcript",
                                                              "", "settings", "check_updates", "", "quit"}))
      << "idle with a cloud provider and a waiting update";
  EXPECT_EQ((*desktop_->tray()->menu())[2].text, "重启并更新到 v2.0.0");
  EXPECT_EQ(desktop_->tray()->tooltip(), version_label());
}

TEST_F(TraySnapshotBuilderTest, ABuildWithoutUpdateHostAndKeyOffersNoUpdateCheck) {
  set_update_ready_version(std::nullopt);  // process-wide; earlier tests leave one
  start();
  settings::update_settings(app_, [](settings::AppSettings& s) { s.speech_provider = settings::SpeechProviderId::Soniox; });
  EXPECT_EQ(started_tray_ids(false),
            (std::vector<std::string>{"version", "", "copy_last_transcript", "", "settings", "", "quit"}));
}

}  // namespace
}  // namespace quorvel::ui::tray
