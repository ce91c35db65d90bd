// Session metrics: the record built from a session, its durations, its JSON line and log line,
// the ring and the metrics file.

#include "orvana/metrics/metrics_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log_capture.h"
#include "orvana/state/orvana_state.h"
#include "orvana/usage/local_records.h"
#include "orvana/usage/usage_store.h"
#include "support/temp_folder.h"

namespace quorvel::orvana {
namespace {

using namespace std::chrono_literals;
using core::log::Level;

SessionMetrics sample_record() {
  SessionMetrics m;
  m.id = 7;
  m.started_unix_ms = 1736107632123;
  m.speech_provider = "soniox";
  m.cleanup_mode = "clear";
  m.cleanup_provider = "groq:llama-3.3-70b";
  m.audio_ms = 2500;
  m.press_to_recording_ms = 40;
  m.release_to_transcript_ms = 12;
  m.speculation = "hit";
  m.outcome = "inserted";
  m.target_status = "Ready";
  m.target_app = "a\"b\\c\td\x01" "e\u00e9\n";
  m.reconnects = 1;
  m.transcript_chars = 11;
  m.output_chars = 12;
  return m;
}

TEST(SessionMetricsRecord, IsOneCompactLineWithEveryMemberInOrder) {
  EXPECT_EQ(metrics_json_line(sample_record()),
            R"({"id":7,"started_unix_ms":1736107632123,"speech_provider":"soniox","cleanup_mode":"clear",)"
            R"("cleanup_provider":"groq:llama-3.3-70b","audio_ms":2500,"press_to_recording_ms":40,)"
            R"("press_to_first_text_ms":null,"release_to_transcript_ms":12,"cleanup_ms":null,"speculation":"hit",)"
            R"("speculation_head_start_ms":null,"insert_ms":null,"release_to_insert_ms":null,"outcome":"inserted",)"
            R"("error_kind":null,"cleanup_fallback":null,"target_status":"Ready",)"
            R"("target_app":"a\"b\\c\td\u0001e)" "\u00e9" R"(\n","reconnects":1,"transcript_chars":11,)"
            R"("output_chars":12,"missing_code_tokens":0})");
}

TEST(SessionMetricsRecord, TheLogLineShowsOptionalDurations) {
  EXPECT_EQ(metrics_log_line(sample_record()),
            "[metrics] session 7 outcome=inserted provider=soniox mode=clear audio=2500ms "
            "release\u2192transcript=Some(12) cleanup=None spec=hit insert=None release\u2192insert=None");
}

TEST(SessionMetricsRecord, StartsFromTheSession) {
  DictationSession session;
  session.session_number = 3;
  session.started_at_unix_ms = 1736107632000;
  session.speech_provider = settings::SpeechProviderId::GroqWhisper;
  session.cleanup_mode = settings::CleanupMode::Structured;
  session.cleanup = CleanupPlan{.key = "openai:gpt-4o-mini"};
  session.target = DictationTarget{.name = "gedit", .bundle_id = "Gedit", .pid = 42};
  SessionMetrics expected;
  expected.id = 3;
  expected.started_unix_ms = 1736107632000;
  expected.speech_provider = "groqwhisper";
  expected.cleanup_mode = "structured";
  expected.cleanup_provider = "openai:gpt-4o-mini";
  expected.target_app = "gedit";
  EXPECT_EQ(build_session_metrics(session), expected);

  DictationSession bare;
  const SessionMetrics plain = build_session_metrics(bare);
  EXPECT_EQ(plain.speech_provider, "local");
  EXPECT_EQ(plain.cleanup_mode, "clear");
  EXPECT_EQ(plain.cleanup_provider, std::nullopt);
  EXPECT_EQ(plain.target_app, std::nullopt);
  EXPECT_EQ(plain.speculation, "none");
  EXPECT_EQ(plain.outcome, "");
  EXPECT_EQ(audio_ms_of(40000), 2500u);
  EXPECT_EQ(audio_ms_of(15), 0u);
}

TEST(SessionMetricsRecord, DurationsComeFromTheSessionsMoments) {
  const core::Clock::time_point t0{std::chrono::hours(5)};
  SessionStamps full;
  full.press = t0;
  full.recording_started = t0 + 120ms + 999us;  // truncated to whole milliseconds
  full.first_text = t0 + 800ms;
  full.release = t0 + 3s;
  full.transcript_done = t0 + 3400ms;
  full.cleanup_done = t0 + 3900ms;
  full.insert_done = t0 + 4s;
  SessionMetrics m;
  session_timings_ms(full, m);
  EXPECT_EQ(m.press_to_recording_ms, 120u);
  EXPECT_EQ(m.press_to_first_text_ms, 800u);
  EXPECT_EQ(m.release_to_transcript_ms, 400u);
  EXPECT_EQ(m.cleanup_ms, 500u);
  EXPECT_EQ(m.insert_ms, 100u);
  EXPECT_EQ(m.release_to_insert_ms, 1000u);

  // A local, cancelled dictation: no first text, no transcript, nothing inserted.
  SessionStamps cancelled;
  cancelled.press = t0;
  cancelled.recording_started = t0 - 5ms;  // before the press: 0, not negative
  cancelled.release = t0 + 2s;
  SessionMetrics c;
  session_timings_ms(cancelled, c);
  EXPECT_EQ(c.press_to_recording_ms, 0u);
  EXPECT_EQ(c.press_to_first_text_ms, std::nullopt);
  EXPECT_EQ(c.release_to_transcript_ms, std::nullopt);
  EXPECT_EQ(c.cleanup_ms, std::nullopt);
  EXPECT_EQ(c.insert_ms, std::nullopt);
  EXPECT_EQ(c.release_to_insert_ms, std::nullopt);
}

TEST(SessionMetricsRecord, TheRecordingStartIsNotedOnceInTheStoredSession) {
  const core::Clock::time_point t0{std::chrono::hours(5)};
  OrvanaState state;
  state.mark_recording_started(t0);  // no session yet: nothing to note
  state.store_session({.session_number = 1, .started_at = t0});
  EXPECT_EQ(state.current_session()->recording_started_at, std::nullopt);

  state.mark_recording_started(t0 + 90ms);
  state.mark_recording_started(t0 + 400ms);  // a later readiness keeps the first

  const auto session = state.take_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->recording_started_at, t0 + 90ms);
}

class MetricsStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return folder_.path() / "data" / "metrics" / "sessions.jsonl"; }
  std::vector<std::string> file_lines() const {
    std::ifstream in(file());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  SessionMetrics numbered(std::uint64_t id) const {
    SessionMetrics m;
    m.id = id;
    m.outcome = "inserted";
    return m;
  }

  test_support::TempFolder folder_;
  MetricsStore store_{file()};
  std::shared_ptr<core::log::CapturingSink> capture_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached_{capture_};
};

TEST_F(MetricsStoreTest, PersistingCreatesThePrivateFolderAndAppendsOneLineEach) {
  log_session_metrics(store_, numbered(1), false);
  EXPECT_FALSE(std::filesystem::exists(file().parent_path())) << "performance logging off: no file";
  EXPECT_EQ(capture_->messages(Level::Info).size(), 1u) << "but the log line";
  EXPECT_EQ(store_.records().size(), 1u) << "and the ring";

  log_session_metrics(store_, numbered(2), true);
  log_session_metrics(store_, numbered(3), true);
  EXPECT_EQ(file_lines(), (std::vector<std::string>{metrics_json_line(numbered(2)), metrics_json_line(numbered(3))}));
  struct stat folder {}, data {};
  ASSERT_EQ(::stat(file().parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(file().c_str(), &data), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(data.st_mode & 0777, 0600u);

  store_.clear();
  EXPECT_TRUE(store_.records().empty());
  EXPECT_EQ(file_lines().size(), 2u) << "clearing leaves the file alone";
  log_session_metrics(store_, numbered(4), true);
  EXPECT_EQ(store_.records(), std::vector<SessionMetrics>{numbered(4)});
  EXPECT_EQ(file_lines().size(), 3u);
}

TEST_F(MetricsStoreTest, TheRingKeepsTheLatest500) {
  for (std::uint64_t id = 1; id <= 501; ++id) log_session_metrics(store_, numbered(id), false);
  const auto records = store_.records();
  ASSERT_EQ(records.size(), 500u);
  EXPECT_EQ(records.front().id, 2u);
  EXPECT_EQ(records.back().id, 501u);
}

TEST_F(MetricsStoreTest, AnUnwritableFileLosesOnlyTheFileCopy) {
  std::filesystem::create_directories(folder_.path() / "data");
  std::ofstream(folder_.path() / "data" / "metrics") << "a file, not a folder";
  log_session_metrics(store_, numbered(1), true);
  EXPECT_EQ(store_.records().size(), 1u);
  EXPECT_EQ(capture_->messages(Level::Info).size(), 1u);
}

TEST(LocalRecords, StartUpRegistersBothStoresOverTheDataFolder) {
  test_support::TempFolder folder;
  std::ofstream(folder.path() / "usage_stats.json") << R"({"days":{"2025-01-01":{"dictations":2,"chars":9}}})";
  const auto app = core::AppHandle::create();
  manage_local_records(app, folder.path());
  EXPECT_EQ(app.state<UsageStore>()->days().at("2025-01-01"), (DayCounts{2, 9}));
  EXPECT_EQ(app.state<UsageStore>()->path(), folder.path() / "usage_stats.json");
  EXPECT_EQ(app.state<MetricsStore>()->path(), folder.path() / "metrics" / "sessions.jsonl");

  const auto memory_only = core::AppHandle::create();
  manage_local_records(memory_only, std::nullopt);
  EXPECT_EQ(memory_only.state<UsageStore>()->path(), std::nullopt);
  EXPECT_EQ(memory_only.state<MetricsStore>()->path(), std::nullopt);
}

}  // namespace
}  // namespace quorvel::orvana
