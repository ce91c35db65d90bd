// The pages' writers of the clean-up mode, the clean-up switch and the boolean preferences.

#include "orvana/commands/preference_commands.h"

#include <gtest/gtest.h>

#include "core/command_registry.h"
#include "managers/history/tests/history_fixture.h"
#include "settings/enums.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_json.h"
#include "settings/settings_store.h"

namespace quorvel::orvana {
namespace {

namespace json = core::json;
using settings::AppSettings;

class PreferenceCommandsTest : public managers::history::testing::HistoryFixture {
 protected:
  void SetUp() override {
    app_.manage(std::make_shared<settings::SettingsContext>(settings::SettingsContext{
        .store_path = data_dir() / "settings_store.json",
        .keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>())}));
    app_.manage(make_manager());
    register_preference_commands(registry_);
  }
  void TearDown() override { settings::flush_settings_store(); }

  core::CommandOutcome call(const std::string& command, const std::string& args) {
    core::CommandOutcome outcome;
    core::Invocation invocation{
        .command = command, .args = json::parse(args), .raw_payload = std::nullopt, .window = "main", .app = app_};
    EXPECT_TRUE(registry_.dispatch(std::move(invocation), [&](core::CommandOutcome o) { outcome = std::move(o); }));
    return outcome;
  }
  AppSettings stored() { return settings::load_settings(app_); }

  core::CommandRegistry registry_;
};

TEST_F(PreferenceCommandsTest, StoreTheCleanupModeAndSwitch) {
  ASSERT_TRUE(call("set_cleanup_mode", R"({"mode":"structured"})").ok);
  ASSERT_TRUE(call("set_cleanup_enabled", R"({"enabled":false})").ok);
  EXPECT_EQ(stored().cleanup_mode, settings::CleanupMode::Structured);
  EXPECT_FALSE(stored().cleanup_enabled);

  const core::CommandOutcome refused = call("set_cleanup_mode", R"({"mode":"poetic"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("unknown variant"), std::string::npos) << refused.error;
  EXPECT_EQ(stored().cleanup_mode, settings::CleanupMode::Structured);
}

TEST_F(PreferenceCommandsTest, EachFlagSetsItsOwnField) {
  const struct {
    const char* name;
    bool AppSettings::* field;
  } flags[] = {
      {"auto_paste", &AppSettings::auto_paste},
      {"history_enabled", &AppSettings::history_enabled},
      {"keep_recordings", &AppSettings::keep_recordings},
      {"prewarm_connections", &AppSettings::prewarm_connections},
      {"speculative_cleanup", &AppSettings::speculative_cleanup},
      {"perf_logging_enabled", &AppSettings::perf_logging_enabled},
      {"onboarding_completed", &AppSettings::onboarding_completed},
      {"keep_failed_recordings", &AppSettings::keep_failed_recordings},
  };
  // A history limit the retention rule of the history switch leaves alone (tested below).
  settings::update_settings(app_, [](AppSettings& s) { s.history_limit = 50; });
  for (const auto& flag : flags) {
    SCOPED_TRACE(flag.name);
    const AppSettings before = stored();
    const bool wanted = !(before.*flag.field);
    const json::Json args{{"name", flag.name}, {"value", wanted}};
    ASSERT_TRUE(call("set_orvana_flag", args.dump()).ok);
    AppSettings expected = before;
    expected.*flag.field = wanted;
    EXPECT_EQ(settings::serialize_app_settings(stored()), settings::serialize_app_settings(expected));
  }
}

TEST_F(PreferenceCommandsTest, TurningTheHistoryOnWithACountLimitBelowSixKeepsThreeMonths) {
  using settings::RecordingRetentionPeriod;
  const struct {
    bool value;
    RecordingRetentionPeriod before;
    std::uint64_t limit;
    RecordingRetentionPeriod after;
  } cases[] = {
      {true, RecordingRetentionPeriod::PreserveLimit, 5, RecordingRetentionPeriod::Months3},
      {true, RecordingRetentionPeriod::PreserveLimit, 0, RecordingRetentionPeriod::Months3},
      {true, RecordingRetentionPeriod::PreserveLimit, 6, RecordingRetentionPeriod::PreserveLimit},
      {true, RecordingRetentionPeriod::Weeks2, 5, RecordingRetentionPeriod::Weeks2},
      {false, RecordingRetentionPeriod::PreserveLimit, 5, RecordingRetentionPeriod::PreserveLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " " << settings::enum_name(c.before) << " " << c.limit);
    settings::update_settings(app_, [&](AppSettings& s) {
      s.history_enabled = !c.value;
      s.recording_retention_period = c.before;
      s.history_limit = c.limit;
    });
    AppSettings expected = stored();
    expected.history_enabled = c.value;
    expected.recording_retention_period = c.after;
    ASSERT_TRUE(call("set_orvana_flag", json::Json{{"name", "history_enabled"}, {"value", c.value}}.dump()).ok);
    EXPECT_EQ(settings::serialize_app_settings(stored()), settings::serialize_app_settings(expected));
  }
}

TEST_F(PreferenceCommandsTest, AnUnknownFlagIsRefusedAndNothingIsStored) {
  const AppSettings before = stored();
  const core::CommandOutcome refused = call("set_orvana_flag", R"({"name":"history","value":true})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "unknown flag 'history'");
  EXPECT_EQ(settings::serialize_app_settings(stored()), settings::serialize_app_settings(before));
}

TEST_F(PreferenceCommandsTest, NotKeepingFailedRecordingsDeletesTheKeptOnesOfAnyAge) {
  using managers::history::testing::kNow;
  const std::int64_t fresh = add_row("orvana-failed-1.wav", kNow, false, "");
  const std::int64_t ahead = add_row("orvana-failed-4.wav", kNow + 86400, false, "");  // a clock set back since
  const std::int64_t kept_saved = add_row("orvana-failed-2.wav", kNow - 10, true, "");
  const std::int64_t dictation = add_row("quorvel-3.wav", kNow - 20);
  for (const char* name : {"orvana-failed-1.wav", "orvana-failed-2.wav", "quorvel-3.wav"}) write_recording(name);

  ASSERT_TRUE(call("set_orvana_flag", R"({"name":"keep_failed_recordings","value":true})").ok);
  app_.events().flush();
  EXPECT_TRUE(row_exists(fresh));
  EXPECT_TRUE(sink_->events_named("history-updated").empty());

  ASSERT_TRUE(call("set_orvana_flag", R"({"name":"keep_failed_recordings","value":false})").ok);
  app_.events().flush();
  EXPECT_FALSE(row_exists(fresh));
  EXPECT_FALSE(row_exists(ahead));
  EXPECT_FALSE(recording_exists("orvana-failed-1.wav"));
  EXPECT_TRUE(row_exists(kept_saved));
  EXPECT_TRUE(row_exists(dictation));
  EXPECT_TRUE(recording_exists("quorvel-3.wav"));
  ASSERT_EQ(sink_->events_named("history-updated").size(), 1u);
  EXPECT_TRUE(sink_->events_named("history-updated")[0].payload.is_null());
  EXPECT_FALSE(stored().keep_failed_recordings);
}

TEST_F(PreferenceCommandsTest, NotKeepingFailedRecordingsTellsThePagesEvenWhenTheDeletionFails) {
  add_row("orvana-failed-1.wav", managers::history::testing::kNow, false, "");
  std::filesystem::remove(data_dir() / "history.db");
  std::filesystem::create_directory(data_dir() / "history.db");  // no database opens there

  ASSERT_TRUE(call("set_orvana_flag", R"({"name":"keep_failed_recordings","value":false})").ok);
  app_.events().flush();
  EXPECT_EQ(sink_->events_named("history-updated").size(), 1u);
  EXPECT_FALSE(stored().keep_failed_recordings);
}

}  // namespace
}  // namespace quorvel::orvana
