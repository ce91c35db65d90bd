// The dashboard and latency commands over the usage and metrics stores and the history.

#include "orvana/commands/metrics_commands.h"

#include <gtest/gtest.h>

#include "core/command_registry.h"
#include "managers/history/tests/history_fixture.h"
#include "orvana/metrics/metrics_store.h"
#include "orvana/usage/usage_store.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "support/local_time_zone.h"

namespace quorvel::orvana {
namespace {

namespace json = core::json;

TEST(Percentile, TakesTheNearestRank) {
  const auto range = [](std::uint64_t n) {
    std::vector<std::uint64_t> values;
    for (std::uint64_t v = n; v >= 1; --v) values.push_back(v);  // unsorted on purpose
    return values;
  };
  const struct {
    std::vector<std::uint64_t> values;
    std::optional<std::uint64_t> p50, p95;
  } cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{7}, 7, 7},
      {{40, 10, 30, 20}, 20, 40},
      {range(20), 10, 19},
      {range(21), 11, 20},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percentile(c.values, 50), c.p50) << c.values.size();
    EXPECT_EQ(percentile(c.values, 95), c.p95) << c.values.size();
  }
}

SessionMetrics record(const char* outcome, std::optional<std::uint64_t> press, std::optional<std::uint64_t> insert,
                      const char* speculation = "none") {
  SessionMetrics m;
  m.outcome = outcome;
  m.press_to_recording_ms = press;
  m.release_to_insert_ms = insert;
  m.insert_ms = insert;
  m.speculation = speculation;
  return m;
}

json::Json stage(std::size_t count, std::optional<std::uint64_t> p50, std::optional<std::uint64_t> p95,
                 std::optional<std::uint64_t> max) {
  const auto v = [](const std::optional<std::uint64_t>& x) { return x ? json::Json(*x) : json::Json(nullptr); };
  return json::Json{{"count", count}, {"p50", v(p50)}, {"p95", v(p95)}, {"max", v(max)}};
}

TEST(LatencySummary, PressStagesCountEverySessionTheLaterOnesOnlyInsertedText) {
  const json::Json empty = stage(0, std::nullopt, std::nullopt, std::nullopt);
  const std::vector<SessionMetrics> records = {
      record("inserted", 10, 10, "hit"),     record("inserted", 20, 20, "miss"), record("inserted", 30, 30),
      record("inserted", 40, 40),            record("Inserted", 900, 900),      record("copied_fallback", 50, 500),
      record("error", std::nullopt, 600),    record("empty", 60, std::nullopt), record("cancelled", 70, std::nullopt),
  };
  EXPECT_EQ(latency_summary(records),
            (json::Json{{"sessions", 9},
                        {"inserted", 4},
                        {"failures", 2},
                        {"press_to_recording", stage(8, 40, 900, 900)},
                        {"press_to_first_text", empty},
                        {"release_to_transcript", empty},
                        {"cleanup", empty},
                        {"insert", stage(4, 20, 40, 40)},
                        {"release_to_insert", stage(4, 20, 40, 40)},
                        {"speculation_hits", 1},
                        {"speculation_misses", 1}}));

  const json::Json none = latency_summary({});
  EXPECT_EQ(none.dump(),
            R"({"sessions":0,"inserted":0,"failures":0,"press_to_recording":{"count":0,"p50":null,"p95":null,)"
            R"("max":null},"press_to_first_text":{"count":0,"p50":null,"p95":null,"max":null},)"
            R"("release_to_transcript":{"count":0,"p50":null,"p95":null,"max":null},)"
            R"("cleanup":{"count":0,"p50":null,"p95":null,"max":null},)"
            R"("insert":{"count":0,"p50":null,"p95":null,"max":null},)"
            R"("release_to_insert":{"count":0,"p50":null,"p95":null,"max":null},)"
            R"("speculation_hits":0,"speculation_misses":0})");
}

// 2025-01-05 20:07:12 UTC, the history fixture's now.
class DashboardTest : public managers::history::testing::HistoryFixture {
 protected:
  void SetUp() override {
    settings_store_ = std::make_shared<settings::SettingsContext>(settings::SettingsContext{
        .store_path = data_dir() / "settings_store.json",
        .keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>())});
    app_.manage(settings_store_);
    app_.manage(usage_);
    app_.manage(metrics_);
    register_metrics_commands(registry_);
  }
  void TearDown() override { settings::flush_settings_store(); }

  json::Json call(const std::string& command, const std::string& args = "null") {
    core::CommandOutcome outcome;
    core::Invocation invocation{
        .command = command, .args = json::parse(args), .raw_payload = std::nullopt, .window = "main", .app = app_};
    EXPECT_TRUE(registry_.dispatch(std::move(invocation), [&](core::CommandOutcome o) { outcome = std::move(o); }));
    EXPECT_TRUE(outcome.ok) << outcome.error;
    return outcome.value;
  }
  std::vector<std::string> dates(const json::Json& dashboard) {
    std::vector<std::string> listed;
    for (const auto& day : dashboard["days"]) listed.push_back(day["date"].get<std::string>());
    return listed;
  }
  void set_history_enabled(bool on) {
    settings::update_settings(app_, [on](settings::AppSettings& s) { s.history_enabled = on; });
  }

  testing::LocalTimeZone utc_{"UTC0"};
  std::shared_ptr<settings::SettingsContext> settings_store_;
  std::shared_ptr<UsageStore> usage_ = std::make_shared<UsageStore>(
      std::nullopt, UsageDays{{"2025-01-03", {2, 20}}, {"2025-01-05", {1, 4}}, {"2024-01-01", {9, 9}}}, clock_);
  std::shared_ptr<MetricsStore> metrics_ = std::make_shared<MetricsStore>(std::nullopt);
  core::CommandRegistry registry_;
};

TEST_F(DashboardTest, ListsTheLastDaysEndingTodayWithZerosForQuietDays) {
  const json::Json week = call("get_dashboard", R"({"days":3})");
  EXPECT_EQ(week["days"], json::Json::parse(R"([{"date":"2025-01-03","dictations":2,"chars":20},)"
                                            R"({"date":"2025-01-04","dictations":0,"chars":0},)"
                                            R"({"date":"2025-01-05","dictations":1,"chars":4}])"));
  const struct {
    std::uint32_t days;
    std::size_t listed;
    const char* first;
  } cases[] = {{0, 1, "2025-01-05"}, {1, 1, "2025-01-05"}, {7, 7, "2024-12-30"}, {365, 90, "2024-10-08"}};
  for (const auto& c : cases) {
    const auto listed = dates(dashboard(app_, *usage_, c.days));
    ASSERT_EQ(listed.size(), c.listed) << c.days;
    EXPECT_EQ(listed.front(), c.first) << c.days;
    EXPECT_EQ(listed.back(), "2025-01-05") << c.days;
  }
}

TEST_F(DashboardTest, TheLastDictationComesFromTheCountersThenTheHistory) {
  app_.manage(make_manager());
  set_history_enabled(false);
  add_row("orvana-1.wav", 1736100000, false, "older words");
  EXPECT_TRUE(call("get_dashboard", R"({"days":1})")["last"].is_null()) << "history off: no entry is read";

  set_history_enabled(true);
  exec("UPDATE transcription_history SET post_processed_text = '  ' WHERE transcription_text = 'older words'");
  EXPECT_EQ(call("get_dashboard", R"({"days":1})")["last"],
            (json::Json{{"said", "older words"}, {"inserted", "older words"}, {"at", 1736100000}}))
      << "a blank cleaned text counts as none";

  exec("UPDATE transcription_history SET post_processed_text = 'Older words.'");
  EXPECT_EQ(call("get_dashboard", R"({"days":1})")["last"]["inserted"], "Older words.");

  usage_->record("said now", "Said now.");
  EXPECT_EQ(call("get_dashboard", R"({"days":1})")["last"],
            (json::Json{{"said", "said now"}, {"inserted", "Said now."}, {"at", managers::history::testing::kNow}}));
}

TEST_F(DashboardTest, TheRecordsCanBeListedAndCleared) {
  log_session_metrics(*metrics_, record("inserted", 10, 20), false);
  log_session_metrics(*metrics_, record("error", 30, std::nullopt), false);
  const json::Json listed = call("get_session_metrics");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], to_json(record("inserted", 10, 20)));
  EXPECT_EQ(call("get_latency_summary")["sessions"], 2);

  EXPECT_TRUE(call("clear_session_metrics").is_null());
  EXPECT_EQ(call("get_latency_summary")["sessions"], 0);
  EXPECT_EQ(call("get_session_metrics"), json::Json::array());
  EXPECT_EQ(usage_->days().size(), 3u) << "the counters stay";
}

}  // namespace
}  // namespace quorvel::orvana
