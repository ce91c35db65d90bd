// Inserting entries: titles, the stored row, the "added" event, the reads and the retention pass
// that follows every insert.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "core/json_write.h"
#include "history_fixture.h"
#include "managers/history/history_title.h"

namespace quorvel::managers::history::testing {
namespace {

using settings::RecordingRetentionPeriod;
using ::testing::HasSubstr;

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(HistoryTitleTest, LocalTimeInTheFixedEnglishPattern) {
  ScopedTimeZone zone("America/New_York");
  struct Case {
    std::int64_t unix_seconds;
    const char* title;
  };
  const Case cases[] = {
      {1736107632, "January  5, 2025 -  3:07PM"},   // 20:07:12 UTC, EST
      {1751601900, "July  4, 2025 - 12:05AM"},      // 04:05 UTC, EDT
      {1735146000, "December 25, 2024 - 12:00PM"},  // 17:00 UTC
      {1731258000, "November 10, 2024 - 12:00PM"}, {1704085199, "December 31, 2023 - 11:59PM"},
      {0, "December 31, 1969 -  7:00PM"},
  };
  for (const Case& c : cases) EXPECT_EQ(history_title(c.unix_seconds), c.title) << c.unix_seconds;
}

TEST(HistoryTitleTest, TimeWithoutACalendarDateFallsBack) {
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(history_title(huge), "Recording 9223372036854775807");
}

class InsertTest : public HistoryFixture {};

TEST_F(InsertTest, InsertStoresTheRowAndReturnsIt) {
  ScopedTimeZone zone("America/New_York");
  const HistoryEntry entry = manager().insert_entry("orvana-20250105-200712.345.wav", "said it", true,
                                                    std::string("Said it."), std::string("Clear"));
  const HistoryEntry expected{.id = 1,
                              .file_name = "orvana-20250105-200712.345.wav",
                              .timestamp = kNow,
                              .saved = false,
                              .title = "January  5, 2025 -  3:07PM",
                              .transcription_text = "said it",
                              .post_processed_text = "Said it.",
                              .post_process_prompt = "Clear",
                              .post_process_requested = true};
  EXPECT_EQ(entry, expected);
  EXPECT_EQ(manager().get_entry_by_id(1), expected);
  EXPECT_THAT(log_messages(core::log::Level::Debug), ::testing::Contains("Saved history entry with id 1"));
}

TEST_F(InsertTest, AddedEventCarriesTheEntryWithItsKeysInOrder) {
  ScopedTimeZone zone("America/New_York");
  manager().insert_entry("", "hello", false, std::nullopt, std::nullopt);
  const auto payloads = update_payloads();
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(core::json::write(payloads[0]),
            R"({"action":"added","entry":{"id":1,"file_name":"","timestamp":1736107632,"saved":false,)"
            R"("title":"January  5, 2025 -  3:07PM","transcription_text":"hello","post_processed_text":null,)"
            R"("post_process_prompt":null,"post_process_requested":false}})");
}

TEST_F(InsertTest, InsertsInTheSameSecondShareTheTimestampWithIncreasingIds) {
  const HistoryEntry first = manager().insert_entry("", "one", false, std::nullopt, std::nullopt);
  const HistoryEntry second = manager().insert_entry("", "two", false, std::nullopt, std::nullopt);
  EXPECT_EQ(first.timestamp, second.timestamp);
  EXPECT_LT(first.id, second.id);
}

TEST_F(InsertTest, ReadsReturnNoneForMissingRows) {
  EXPECT_EQ(manager().get_entry_by_id(42), std::nullopt);
  EXPECT_EQ(manager().latest_entry(), std::nullopt);
}

TEST_F(InsertTest, LatestEntrySkipsFailedDictations) {
  manager();
  add_row("orvana-failed-a.wav", kNow - 10, false, "");
  EXPECT_EQ(manager().latest_entry(), std::nullopt);
  const std::int64_t older = add_row("", kNow - 100, false, "older");
  const std::int64_t newest = add_row("", kNow - 50, false, "newest");
  add_row("orvana-failed-b.wav", kNow, false, "");
  ASSERT_TRUE(manager().latest_entry().has_value());
  EXPECT_EQ(manager().latest_entry()->id, newest);
  EXPECT_NE(older, newest);
}

TEST_F(InsertTest, ColumnOfAnotherTypeFailsTheRead) {
  manager();
  exec(
      "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text) "
      "VALUES ('', 'not a number', 0, 't', 'x')");
  EXPECT_THROW(manager().get_entry_by_id(1), HistoryError);
}

TEST_F(InsertTest, RetentionRunsAfterEveryInsert) {
  set_retention(RecordingRetentionPeriod::PreserveLimit, 2);
  manager();
  write_recording("old.wav");
  const std::int64_t old = add_row("old.wav", kNow - 1000);
  manager().insert_entry("", "a", false, std::nullopt, std::nullopt);
  manager().insert_entry("", "b", false, std::nullopt, std::nullopt);
  EXPECT_FALSE(row_exists(old));
  EXPECT_FALSE(recording_exists("old.wav"));
  EXPECT_EQ(row_count(), 2);
}

TEST_F(InsertTest, RowRemovedByItsOwnRetentionPassStillSendsAdded) {
  set_retention(RecordingRetentionPeriod::PreserveLimit, 0);
  manager();
  write_recording("orvana-now.wav");
  const HistoryEntry entry =
      manager().insert_entry("orvana-now.wav", "gone", false, std::nullopt, std::nullopt);
  EXPECT_EQ(entry.id, 1);
  EXPECT_FALSE(row_exists(entry.id));
  EXPECT_FALSE(recording_exists("orvana-now.wav"));
  ASSERT_EQ(update_payloads().size(), 1u);
  EXPECT_EQ(update_payloads()[0]["action"], "added");
  EXPECT_EQ(update_payloads()[0]["entry"]["id"], entry.id);
}

TEST_F(InsertTest, FailedRetentionPassFailsTheInsertAndSendsNoEvent) {
  set_retention(RecordingRetentionPeriod::PreserveLimit, 0);
  manager();
  exec(
      "CREATE TRIGGER keep_rows BEFORE DELETE ON transcription_history BEGIN SELECT RAISE(FAIL, 'rows are "
      "kept'); END");
  try {
    manager().insert_entry("", "kept", false, std::nullopt, std::nullopt);
    ADD_FAILURE() << "the insert hid its failed retention pass";
  } catch (const HistoryError& error) {
    EXPECT_THAT(error.what(), HasSubstr("rows are kept"));
  }
  EXPECT_EQ(row_count(), 1);  // the row stays stored
  EXPECT_TRUE(update_payloads().empty());
}

TEST_F(InsertTest, InsertFailureIsReported) {
  manager();
  exec("DROP TABLE transcription_history");
  EXPECT_THROW(manager().insert_entry("", "x", false, std::nullopt, std::nullopt), HistoryError);
  EXPECT_TRUE(update_payloads().empty());
}

}  // namespace
}  // namespace quorvel::managers::history::testing
