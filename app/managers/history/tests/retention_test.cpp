// The retention passes: the user's retention period, failed-dictation recordings by age, and the
// deletion of rows with their files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "history_fixture.h"

namespace quorvel::managers::history::testing {
namespace {

using core::log::Level;
using settings::RecordingRetentionPeriod;
using ::testing::HasSubstr;

class RetentionTest : public HistoryFixture {
 protected:
  RetentionTest() { manager(); }

  std::int64_t add_recorded_row(const std::string& name, std::int64_t timestamp, bool saved = false) {
    write_recording(name);
    return add_row(name, timestamp, saved);
  }
};

TEST_F(RetentionTest, NeverRemovesNothing) {
  set_retention(RecordingRetentionPeriod::Never, 0);
  add_recorded_row("ancient.wav", 0);
  add_recorded_row("orvana-failed-x.wav", 0);
  manager().cleanup_old_history();
  EXPECT_EQ(row_count(), 2);
  EXPECT_TRUE(recording_exists("ancient.wav"));
  // Failed recordings still go through their own pass.
  EXPECT_EQ(manager().cleanup_failed_recordings(86400), 1u);
  EXPECT_FALSE(recording_exists("orvana-failed-x.wav"));
}

TEST_F(RetentionTest, PreserveLimitKeepsTheNewestUnsavedRows) {
  set_retention(RecordingRetentionPeriod::PreserveLimit, 5);
  std::vector<std::int64_t> unsaved;
  for (int i = 0; i < 7; ++i)
    unsaved.push_back(add_recorded_row("u" + std::to_string(i) + ".wav", kNow - 1000 + i));
  std::vector<std::int64_t> saved;
  for (int i = 0; i < 3; ++i) saved.push_back(add_recorded_row("s" + std::to_string(i) + ".wav", i, true));

  manager().cleanup_old_history();

  EXPECT_FALSE(row_exists(unsaved[0]));
  EXPECT_FALSE(row_exists(unsaved[1]));
  EXPECT_FALSE(recording_exists("u0.wav"));
  EXPECT_FALSE(recording_exists("u1.wav"));
  for (int i = 2; i < 7; ++i) EXPECT_TRUE(row_exists(unsaved[i])) << i;
  for (const std::int64_t id : saved) EXPECT_TRUE(row_exists(id));
  EXPECT_TRUE(recording_exists("s0.wav"));
  EXPECT_THAT(log_messages(Level::Debug), ::testing::Contains("Cleaned up 2 old history entries by count"));
}

TEST_F(RetentionTest, AgePeriodsRemoveOnlyRowsStrictlyOlderThanTheLimit) {
  struct Case {
    RecordingRetentionPeriod period;
    std::int64_t limit;
  };
  for (const Case c :
       {Case{RecordingRetentionPeriod::Days3, 259200}, Case{RecordingRetentionPeriod::Weeks2, 1209600},
        Case{RecordingRetentionPeriod::Months3, 7776000}}) {
    SCOPED_TRACE(c.limit);
    exec("DELETE FROM transcription_history");
    set_retention(c.period);
    const std::int64_t at_limit = add_recorded_row("at.wav", kNow - c.limit);
    const std::int64_t older = add_recorded_row("older.wav", kNow - c.limit - 1);
    const std::int64_t saved_older = add_recorded_row("saved.wav", kNow - c.limit - 1, true);
    log_->clear();

    manager().cleanup_old_history();

    EXPECT_TRUE(row_exists(at_limit));
    EXPECT_FALSE(row_exists(older));
    EXPECT_TRUE(row_exists(saved_older));
    EXPECT_TRUE(recording_exists("at.wav"));
    EXPECT_FALSE(recording_exists("older.wav"));
    EXPECT_THAT(log_messages(Level::Debug),
                ::testing::Contains("Cleaned up 1 old history entries based on retention period"));
  }
}

TEST_F(RetentionTest, FailedRecordingsGoFromTheirAgeOnward) {
  // A failed dictation's row goes with its recording; a delivered one whose recording was kept
  // for a retry keeps its row and text, without a file name.
  struct Case {
    const char* what;
    std::int64_t max_age;
    std::uint64_t selected;
    std::vector<std::string> remaining;
  };
  const Case cases[] = {
      {"one day", 86400, 3,
       {"orvana-failed-young.wav", "orvana-failed-saved.wav", "orvana-old.wav", "", "orvana-retry-young.wav"}},
      {"minus 2^62", -(std::int64_t{1} << 62), 5, {"orvana-failed-saved.wav", "orvana-old.wav", "", ""}},
      {"lowest age", std::numeric_limits<std::int64_t>::min(), 5, {"orvana-failed-saved.wav", "orvana-old.wav", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM transcription_history");
    add_recorded_row("orvana-failed-day.wav", kNow - 86400);
    add_recorded_row("ORVANA-FAILED-UPPER.wav", kNow - 90000);
    add_recorded_row("orvana-failed-young.wav", kNow - 86399);
    add_recorded_row("orvana-failed-saved.wav", 0, true);
    add_recorded_row("orvana-old.wav", 0);
    add_recorded_row("orvana-retry-day.wav", kNow - 86400);
    add_recorded_row("orvana-retry-young.wav", kNow - 86399);

    const std::uint64_t selected = manager().cleanup_failed_recordings(c.max_age);

    EXPECT_EQ(selected, c.selected);
    std::vector<std::string> names;
    Connection db = Connection::open(data_dir() / "history.db", std::chrono::milliseconds(5000));
    Statement query = db.prepare("SELECT file_name, transcription_text FROM transcription_history ORDER BY id");
    while (query.step()) {
      names.push_back(query.text("file_name"));
      EXPECT_EQ(query.text("transcription_text"), "text") << names.back();
    }
    EXPECT_THAT(names, ::testing::UnorderedElementsAreArray(c.remaining));
    EXPECT_FALSE(recording_exists("orvana-failed-day.wav"));
    EXPECT_FALSE(recording_exists("ORVANA-FAILED-UPPER.wav"));
    EXPECT_FALSE(recording_exists("orvana-retry-day.wav"));
    EXPECT_TRUE(recording_exists("orvana-old.wav"));
    EXPECT_EQ(recording_exists("orvana-retry-young.wav"), c.max_age > 0);
  }
}

TEST_F(RetentionTest, RowWhoseFileIsGoneIsDeletedSilentlyAndNotCounted) {
  const std::int64_t id = add_row("orvana-failed-gone.wav", kNow - 100000);
  log_->clear();
  EXPECT_EQ(manager().delete_entries({{id, "orvana-failed-gone.wav"}}), 0u);
  EXPECT_FALSE(row_exists(id));
  EXPECT_TRUE(log_->records().empty());
  // The pass counts rows selected, not files removed.
  const std::int64_t again = add_row("orvana-failed-gone.wav", kNow - 100000);
  EXPECT_EQ(manager().cleanup_failed_recordings(86400), 1u);
  EXPECT_FALSE(row_exists(again));
}

TEST_F(RetentionTest, EmptyFileNameDeletesTheRowAndLeavesTheFolder) {
  set_retention(RecordingRetentionPeriod::PreserveLimit, 0);
  const std::int64_t id = add_row("", kNow);
  log_->clear();
  manager().cleanup_old_history();
  EXPECT_FALSE(row_exists(id));
  EXPECT_TRUE(std::filesystem::is_directory(recordings()));
  EXPECT_TRUE(log_messages(Level::Error).empty());
  EXPECT_TRUE(log_messages(Level::Debug).empty());
}

TEST_F(RetentionTest, EmptyFileNameLeavesAnEmptyRecordingsFolderInPlace) {
  ASSERT_TRUE(std::filesystem::is_empty(recordings()));
  const std::int64_t id = add_row("", kNow);
  EXPECT_EQ(manager().delete_entries({{id, ""}}), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(recordings()));
}

TEST_F(RetentionTest, NamesFromTheDatabaseNeverReachOutsideTheRecordingsFolder) {
  const std::filesystem::path victim = data_dir() / "victim.wav";
  std::ofstream(victim) << "keep";
  std::filesystem::create_directories(recordings() / "sub");
  std::ofstream(recordings() / "sub" / "inner.wav") << "keep";
  const std::vector<std::string> names = {"../victim.wav", victim.string(), ".", "..", "sub/inner.wav"};
  std::vector<EntryFile> entries;
  for (const std::string& name : names) entries.push_back({add_row(name, kNow - 10), name});

  EXPECT_EQ(manager().delete_entries(entries), 0u);

  EXPECT_TRUE(std::filesystem::exists(victim));
  EXPECT_TRUE(std::filesystem::exists(recordings() / "sub" / "inner.wav"));
  EXPECT_TRUE(std::filesystem::is_directory(recordings()));
  EXPECT_EQ(row_count(), 0);
  EXPECT_TRUE(log_messages(Level::Error).empty());
  EXPECT_EQ(log_messages(Level::Warn).size(), names.size());
}

TEST_F(RetentionTest, FileThatCannotBeRemovedIsLoggedAndThePassGoesOn) {
  std::filesystem::create_directory(recordings() / "folder.wav");
  const std::int64_t blocked = add_row("folder.wav", kNow - 10);
  const std::int64_t next = add_recorded_row("next.wav", kNow - 5);

  EXPECT_EQ(manager().delete_entries({{blocked, "folder.wav"}, {next, "next.wav"}}), 1u);

  EXPECT_FALSE(row_exists(blocked));
  EXPECT_FALSE(row_exists(next));
  EXPECT_TRUE(std::filesystem::is_directory(recordings() / "folder.wav"));
  EXPECT_FALSE(recording_exists("next.wav"));
  EXPECT_THAT(log_messages(Level::Error),
              ::testing::ElementsAre(HasSubstr("Failed to delete WAV file folder.wav: ")));
  EXPECT_THAT(log_messages(Level::Debug), ::testing::Contains("Deleted old WAV file: next.wav"));
}

TEST_F(RetentionTest, FailingRowDeletionStopsThePassAndKeepsWhatWasDone) {
  const std::int64_t first = add_recorded_row("first.wav", kNow - 10);
  const std::int64_t second = add_recorded_row("second.wav", kNow - 5);
  exec(
      "CREATE TRIGGER keep_second BEFORE DELETE ON transcription_history WHEN old.file_name = 'second.wav' "
      "BEGIN SELECT RAISE(FAIL, 'second is kept'); END");

  EXPECT_THROW(manager().delete_entries({{first, "first.wav"}, {second, "second.wav"}}), HistoryError);

  EXPECT_FALSE(row_exists(first));
  EXPECT_FALSE(recording_exists("first.wav"));
  EXPECT_TRUE(row_exists(second));
  EXPECT_TRUE(recording_exists("second.wav"));
}

TEST_F(RetentionTest, EmptyListDoesNotOpenTheDatabase) {
  std::filesystem::remove(data_dir() / "history.db");
  std::filesystem::remove(data_dir() / "history.db-wal");
  std::filesystem::remove(data_dir() / "history.db-shm");
  EXPECT_EQ(manager().delete_entries({}), 0u);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "history.db"));
}

}  // namespace
}  // namespace quorvel::managers::history::testing
