// The history commands as the pages call them: JSON arguments in, JSON results or error texts out.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/json_write.h"
#include "history_fixture.h"
#include "managers/history/history_commands.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"

namespace quorvel::managers::history::testing {
namespace {

namespace json = core::json;

class HistoryCommandsTest : public HistoryFixture {
 protected:
  HistoryCommandsTest() {
    settings::SettingsContext context;
    context.store_path = data_dir_ / "settings" / settings::kSettingsStoreFileName;
    context.keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>());
    context.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    app_.manage(std::make_shared<settings::SettingsContext>(context));
    history_ = HistoryManager::create(app_, store_settings_loader(context));
    app_.manage(history_);
    register_history_commands(registry_);
  }
  ~HistoryCommandsTest() override { settings::flush_settings_store(); }

  core::CommandOutcome call(const std::string& command, const std::string& args) {
    std::promise<core::CommandOutcome> reply;
    auto replied = reply.get_future();
    core::Invocation invocation{command, json::parse(args), std::nullopt, "main", app_};
    EXPECT_TRUE(registry_.dispatch(std::move(invocation), [&](core::CommandOutcome o) { reply.set_value(std::move(o)); }));
    return replied.get();
  }
  // "ok <json>" or "error <text>".
  std::string answer(const std::string& command, const std::string& args) {
    const core::CommandOutcome outcome = call(command, args);
    return outcome.ok ? "ok " + json::write(outcome.value) : "error " + outcome.error;
  }
  // The ids of a page and its has_more flag, e.g. "45..26 more".
  std::string page(const std::string& args) {
    const core::CommandOutcome outcome = call("get_history_entries", args);
    if (!outcome.ok) return "error " + outcome.error;
    const auto& entries = outcome.value["entries"];
    std::string ids = entries.empty() ? "none"
                                      : std::to_string(entries.front()["id"].get<std::int64_t>()) + ".." +
                                            std::to_string(entries.back()["id"].get<std::int64_t>());
    return ids + (outcome.value["has_more"].get<bool>() ? " more" : " end");
  }

  std::shared_ptr<HistoryManager> history_;
  core::CommandRegistry registry_;
};

TEST_F(HistoryCommandsTest, PagesFollowTheCursor) {
  for (int i = 0; i < 45; ++i) add_row("", kNow + i);
  struct Case {
    std::string args;
    std::string expected;
  } cases[] = {
      {R"({"limit":20})", "45..26 more"},
      {R"({"cursor":26,"limit":20})", "25..6 more"},
      {R"({"cursor":6,"limit":20})", "5..1 end"},
      {R"({"cursor":null,"limit":0})", "none more"},
      {R"({"cursor":1,"limit":20})", "none end"},
      {R"({"cursor":10})", "45..1 end"},  // without a limit the cursor is ignored
      {R"({"limit":-1})",
       "error invalid args `limit` for command `get_history_entries`: invalid value: integer `-1`, expected u64"},
  };
  for (const Case& c : cases) EXPECT_EQ(page(c.args), c.expected) << c.args;
  for (int i = 0; i < 60; ++i) add_row("", kNow);
  EXPECT_EQ(page(R"({"limit":250})"), "105..6 more");
}

TEST_F(HistoryCommandsTest, KeepMarkDeletionAndRecordingPaths) {
  const std::int64_t id = add_row("orvana-a.wav", kNow);
  write_recording("orvana-a.wav");
  EXPECT_EQ(answer("toggle_history_entry_saved", R"({"id":1})"), "ok null");
  EXPECT_TRUE(history_->get_entry_by_id(id)->saved);
  EXPECT_EQ(answer("toggle_history_entry_saved", R"({"id":9})"), "error Query returned no rows");

  struct PathCase {
    std::string file_name;
    std::string expected;
  } paths[] = {
      {"orvana-a.wav", "ok " + json::write(json::Json((recordings() / "orvana-a.wav").string()))},
      {"missing.wav", "ok " + json::write(json::Json((recordings() / "missing.wav").string()))},
      {"", "error Invalid file path"},
      {".", "error Invalid file path"},
      {"..", "error Invalid file path"},
      {"a/b", "error Invalid file path"},
      {"../history.db", "error Invalid file path"},
  };
  for (const PathCase& p : paths) {
    EXPECT_EQ(answer("get_audio_file_path", json::write(json::Json{{"fileName", p.file_name}})), p.expected)
        << p.file_name;
  }

  EXPECT_EQ(answer("delete_history_entry", R"({"id":1})"), "ok null");
  EXPECT_FALSE(row_exists(id));
  EXPECT_FALSE(recording_exists("orvana-a.wav"));
  EXPECT_EQ(answer("delete_history_entry", R"({"id":77})"), "ok null");
  const auto payloads = update_payloads();
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(json::write(payloads[1]), R"({"action":"deleted","id":1})");
  EXPECT_EQ(json::write(payloads[2]), R"({"action":"deleted","id":77})");
}

TEST_F(HistoryCommandsTest, RetentionSettingsAreSavedAndApplied) {
  settings::update_settings(app_, [](settings::AppSettings& s) {
    s.recording_retention_period = settings::RecordingRetentionPeriod::PreserveLimit;
  });
  const std::int64_t kept = add_row("orvana-kept.wav", kNow, true);
  add_row("orvana-b.wav", kNow);
  write_recording("orvana-b.wav");

  EXPECT_EQ(answer("update_recording_retention_period", R"({"period":"Days3"})"),
            "error Invalid retention period: Days3");
  EXPECT_EQ(settings::load_settings(app_).recording_retention_period,
            settings::RecordingRetentionPeriod::PreserveLimit);
  EXPECT_EQ(row_count(), 2);

  EXPECT_EQ(answer("update_history_limit", R"({"limit":0})"), "ok null");
  EXPECT_EQ(settings::load_settings(app_).history_limit, 0u);
  EXPECT_EQ(row_count(), 1);  // only the kept entry stays
  EXPECT_TRUE(row_exists(kept));
  EXPECT_FALSE(recording_exists("orvana-b.wav"));

  EXPECT_EQ(answer("update_recording_retention_period", R"({"period":"weeks2"})"), "ok null");
  EXPECT_EQ(settings::load_settings(app_).recording_retention_period, settings::RecordingRetentionPeriod::Weeks2);
}

}  // namespace
}  // namespace quorvel::managers::history::testing
