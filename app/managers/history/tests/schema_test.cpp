// Creating history.db, converting a legacy migration record and migrating older schemas.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "history_fixture.h"
#include "managers/history/sqlite_connection.h"

namespace quorvel::managers::history::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using ColumnInfo =
    std::tuple<std::string, std::string, bool, std::string, bool>;  // name, type, notnull, default, pk

class SchemaTest : public HistoryFixture {
 protected:
  std::vector<ColumnInfo> columns() const {
    Connection db = Connection::open(data_dir() / "history.db", std::chrono::milliseconds(5000));
    Statement info = db.prepare("PRAGMA table_info(transcription_history)");
    std::vector<ColumnInfo> result;
    while (info.step()) {
      result.emplace_back(info.text("name"), info.text("type"), info.boolean("notnull"),
                          info.nullable_text("dflt_value").value_or("<null>"), info.boolean("pk"));
    }
    return result;
  }

  std::vector<std::string> column_names() const {
    std::vector<std::string> names;
    for (const ColumnInfo& column : columns()) names.push_back(std::get<0>(column));
    return names;
  }

  static constexpr const char* kVersion1Table =
      "CREATE TABLE transcription_history (id INTEGER PRIMARY KEY AUTOINCREMENT, file_name TEXT NOT NULL, "
      "timestamp INTEGER NOT NULL, saved BOOLEAN NOT NULL DEFAULT 0, title TEXT NOT NULL, "
      "transcription_text TEXT NOT NULL)";

  void create_legacy_table(const std::vector<std::pair<int, bool>>& rows) const {
    exec(
        "CREATE TABLE _sqlx_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL, "
        "success BOOLEAN NOT NULL)");
    for (const auto& [version, success] : rows) {
      exec("INSERT INTO _sqlx_migrations VALUES (" + std::to_string(version) + ", 'step', " +
           (success ? "1" : "0") + ")");
    }
  }
};

TEST_F(SchemaTest, NewDatabaseGetsTheNineColumnsVersionFourWalAndTheRecordingsFolder) {
  manager();
  EXPECT_EQ(query_int("PRAGMA user_version"), 4);
  EXPECT_EQ(columns(), (std::vector<ColumnInfo>{
                           {"id", "INTEGER", false, "<null>", true},
                           {"file_name", "TEXT", true, "<null>", false},
                           {"timestamp", "INTEGER", true, "<null>", false},
                           {"saved", "BOOLEAN", true, "0", false},
                           {"title", "TEXT", true, "<null>", false},
                           {"transcription_text", "TEXT", true, "<null>", false},
                           {"post_processed_text", "TEXT", false, "<null>", false},
                           {"post_process_prompt", "TEXT", false, "<null>", false},
                           {"post_process_requested", "BOOLEAN", true, "0", false},
                       }));
  EXPECT_TRUE(std::filesystem::is_directory(recordings()));
  {
    Connection db = Connection::open(data_dir() / "history.db", std::chrono::milliseconds(5000));
    Statement mode = db.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text("journal_mode"), "wal");
  }
  // With no connection open the log has been checkpointed into the database and removed.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "history.db-wal"));

  const std::string db_path = (data_dir() / "history.db").string();
  EXPECT_THAT(log_messages(core::log::Level::Info),
              ::testing::ElementsAre("Initializing database at \"" + db_path + "\"",
                                     "Database migrated from version 0 to 4"));
  EXPECT_THAT(log_messages(core::log::Level::Debug),
              ::testing::Contains("Created recordings directory: \"" + recordings().string() + "\""));
}

TEST_F(SchemaTest, ReopeningACurrentDatabaseRunsNothing) {
  manager();
  const std::int64_t id = add_row("", kNow);
  log_->clear();
  make_manager();
  EXPECT_TRUE(row_exists(id));
  EXPECT_THAT(log_messages(core::log::Level::Debug),
              ::testing::IsSupersetOf(
                  {"Database version before migration: 4", "Database already at latest version 4"}));
  EXPECT_THAT(log_messages(core::log::Level::Debug),
              ::testing::Not(::testing::Contains(HasSubstr("Created"))));
}

TEST_F(SchemaTest, VersionTwoDatabaseReachesFourAndOldRowsReadTheNewColumnsAsAbsent) {
  exec(kVersion1Table);
  exec("ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT");
  exec(
      "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
      "post_processed_text) VALUES ('a.wav', 100, 1, 'old', 'said', 'cleaned')");
  exec("PRAGMA user_version = 2");

  const std::optional<HistoryEntry> old = manager().get_entry_by_id(1);
  EXPECT_EQ(query_int("PRAGMA user_version"), 4);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(*old, (HistoryEntry{.id = 1,
                                .file_name = "a.wav",
                                .timestamp = 100,
                                .saved = true,
                                .title = "old",
                                .transcription_text = "said",
                                .post_processed_text = "cleaned",
                                .post_process_prompt = std::nullopt,
                                .post_process_requested = false}));
  EXPECT_THAT(log_messages(core::log::Level::Info),
              ::testing::Contains("Database migrated from version 2 to 4"));
}

TEST_F(SchemaTest, LegacyRecordOfFourStepsStartsAtFourWithoutAlteringTheTable) {
  // The earlier layer already built the whole table; running migration 2 again would fail.
  exec(kVersion1Table);
  exec("ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT");
  exec("ALTER TABLE transcription_history ADD COLUMN post_process_prompt TEXT");
  exec("ALTER TABLE transcription_history ADD COLUMN post_process_requested BOOLEAN NOT NULL DEFAULT 0");
  create_legacy_table({{1, true}, {2, true}, {3, true}, {4, true}});

  ASSERT_NO_THROW(manager());
  EXPECT_EQ(query_int("PRAGMA user_version"), 4);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM _sqlx_migrations"), 4);
  EXPECT_THAT(log_messages(core::log::Level::Info),
              ::testing::IsSupersetOf({"Converting legacy migration record at version 4",
                                       "Migration tracking converted: user_version set to 4"}));
  EXPECT_THAT(log_messages(core::log::Level::Debug),
              ::testing::Contains("Database already at latest version 4"));
}

TEST_F(SchemaTest, LegacyRecordCountsOnlySuccessfulSteps) {
  exec(kVersion1Table);
  create_legacy_table({{1, true}, {2, false}});
  manager();
  EXPECT_EQ(query_int("PRAGMA user_version"), 4);
  EXPECT_THAT(column_names(), ::testing::Contains("post_process_requested"));
  EXPECT_THAT(log_messages(core::log::Level::Info),
              ::testing::Contains("Database migrated from version 1 to 4"));
}

TEST_F(SchemaTest, LegacyRecordIsIgnoredOnceUserVersionIsSet) {
  exec(kVersion1Table);
  exec("ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT");
  exec("PRAGMA user_version = 2");
  create_legacy_table({{1, true}, {2, true}, {3, true}, {4, true}});
  manager();
  EXPECT_EQ(query_int("PRAGMA user_version"), 4);
  EXPECT_THAT(column_names(), ::testing::Contains("post_process_prompt"));
  EXPECT_THAT(log_messages(core::log::Level::Info), ::testing::Not(::testing::Contains(HasSubstr("legacy"))));
}

TEST_F(SchemaTest, LegacyRecordAboveTheLatestVersionIsStoredAndThenRefused) {
  exec(kVersion1Table);
  exec("ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT");
  exec("ALTER TABLE transcription_history ADD COLUMN post_process_prompt TEXT");
  exec("ALTER TABLE transcription_history ADD COLUMN post_process_requested BOOLEAN NOT NULL DEFAULT 0");
  create_legacy_table({{4, true}, {7, true}});
  try {
    make_manager();
    ADD_FAILURE() << "created a manager over a legacy record of version 7";
  } catch (const HistoryError& error) {
    EXPECT_THAT(init_failure_message(error), StartsWith("Failed to initialize history manager: "));
    EXPECT_THAT(error.what(), HasSubstr("7"));
  }
  EXPECT_EQ(query_int("PRAGMA user_version"), 7);
  EXPECT_THAT(log_messages(core::log::Level::Info),
              ::testing::Contains("Migration tracking converted: user_version set to 7"));
}

TEST_F(SchemaTest, UnsupportedVersionsStopStartUp) {
  for (const int version : {5, -1}) {
    SCOPED_TRACE(version);
    std::filesystem::remove(data_dir() / "history.db");
    exec("PRAGMA user_version = " + std::to_string(version));
    try {
      make_manager();
      ADD_FAILURE() << "created a manager over user_version " << version;
    } catch (const HistoryError& error) {
      EXPECT_THAT(init_failure_message(error), StartsWith("Failed to initialize history manager: "));
      EXPECT_THAT(error.what(), HasSubstr(std::to_string(version)));
    }
    EXPECT_EQ(query_int("PRAGMA user_version"), version);
  }
}

TEST_F(SchemaTest, FailingMigrationRollsBackAndKeepsTheVersion) {
  // Version 1 by its record, yet the column of migration 2 already exists.
  exec(kVersion1Table);
  exec("ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT");
  exec("PRAGMA user_version = 1");
  try {
    make_manager();
    ADD_FAILURE() << "migration 2 should fail";
  } catch (const HistoryError& error) {
    EXPECT_THAT(error.what(), HasSubstr("duplicate column name: post_processed_text"));
  }
  EXPECT_EQ(query_int("PRAGMA user_version"), 1);
  EXPECT_THAT(column_names(), ::testing::Not(::testing::Contains("post_process_prompt")));
}

TEST_F(SchemaTest, MissingDataFolderHookStopsStartUp) {
  app_.set_paths({});
  EXPECT_THROW(make_manager(), std::runtime_error);
}

}  // namespace
}  // namespace quorvel::managers::history::testing
