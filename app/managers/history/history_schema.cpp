#include "managers/history/history_schema.h"

#include <exception>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "managers/history/history_error.h"
#include "managers/history/history_log.h"

namespace quorvel::managers::history {

namespace {

// Migration n is kMigrations[n - 1].
constexpr const char* kMigrations[] = {
    "CREATE TABLE IF NOT EXISTS transcription_history (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    file_name TEXT NOT NULL,\n"
    "    timestamp INTEGER NOT NULL,\n"
    "    saved BOOLEAN NOT NULL DEFAULT 0,\n"
    "    title TEXT NOT NULL,\n"
    "    transcription_text TEXT NOT NULL\n"
    ");",
    "ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_prompt TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_requested BOOLEAN NOT NULL DEFAULT 0;",
};
static_assert(std::size(kMigrations) == kLatestSchemaVersion);

// SQLite keeps user_version as a signed 32-bit integer.
std::int64_t read_user_version(const Connection& db) { return db.query_int64("PRAGMA user_version"); }

void write_user_version(const Connection& db, std::int64_t version) {
  // PRAGMA takes no parameters; the value is our own integer.
  db.execute(fmt::format("PRAGMA user_version = {}", version));
}

bool legacy_table_exists(const Connection& db) {
  try {
    Statement query = db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
    query.bind(1, std::string_view(kLegacyMigrationTable));
    return query.step() && query.first_int64() > 0;
  } catch (const HistoryError&) {
    return false;
  }
}

std::int64_t legacy_max_version(const Connection& db) {
  try {
    Statement query = db.prepare(
        fmt::format("SELECT COALESCE(MAX(version), 0) FROM {} WHERE success = 1", kLegacyMigrationTable));
    if (!query.step()) return 0;
    const std::int64_t version = query.first_int64();
    if (version < std::numeric_limits<std::int32_t>::min() ||
        version > std::numeric_limits<std::int32_t>::max()) {
      return 0;
    }
    return version;
  } catch (const HistoryError&) {
    return 0;
  }
}

}  // namespace

void convert_legacy_migration_record(const Connection& db) {
  if (!legacy_table_exists(db)) return;
  if (read_user_version(db) >= 1) return;
  const std::int64_t version = legacy_max_version(db);
  if (version <= 0) return;
  // A version above the latest is stored as it stands; the migration then refuses the database.
  kHistoryLog.info("Converting legacy migration record at version {}", version);
  write_user_version(db, version);
  kHistoryLog.info("Migration tracking converted: user_version set to {}", version);
}

void migrate_to_latest(const Connection& db) {
  const std::int64_t before = read_user_version(db);
  kHistoryLog.debug("Database version before migration: {}", before);
  if (before > kLatestSchemaVersion) {
    throw HistoryError(fmt::format("Database version {} is newer than the latest supported version {}",
                                   before, kLatestSchemaVersion));
  }
  if (before < 0) throw HistoryError(fmt::format("Database version {} is invalid", before));

  if (before < kLatestSchemaVersion) {
    db.execute("BEGIN IMMEDIATE");
    try {
      for (std::int64_t version = before + 1; version <= kLatestSchemaVersion; ++version) {
        db.execute(kMigrations[version - 1]);
      }
      write_user_version(db, kLatestSchemaVersion);
      db.execute("COMMIT");
    } catch (const std::exception&) {
      try {
        db.execute("ROLLBACK");
      } catch (const HistoryError&) {
        // SQLite rolls back by itself after some failures; the first error is the one to report.
      }
      throw;
    }
  }

  const std::int64_t after = read_user_version(db);
  if (after > before) {
    kHistoryLog.info("Database migrated from version {} to {}", before, after);
  } else {
    kHistoryLog.debug("Database already at latest version {}", after);
  }
}

}  // namespace quorvel::managers::history
