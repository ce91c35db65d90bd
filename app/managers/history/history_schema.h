#pragma once

// The schema of `transcription_history` and its migrations. The schema version is the number of
// migrations applied, kept in PRAGMA user_version.

#include <cstdint>

#include "managers/history/sqlite_connection.h"

namespace quorvel::managers::history {

inline constexpr std::int64_t kLatestSchemaVersion = 4;

// The migration table of the earlier storage layer: (version, success, ...), one row per
// migration it applied. Only read.
inline constexpr const char* kLegacyMigrationTable = "_sqlx_migrations";

// Starts a database that the earlier layer migrated at the matching version. Every failure of
// its own queries counts as "nothing to convert"; failing to set user_version throws.
void convert_legacy_migration_record(const Connection& db);

// Runs the pending migrations and sets user_version to the latest version in one transaction,
// rolled back on any failure. Throws HistoryError on a failure and for versions above the latest
// or below 0.
void migrate_to_latest(const Connection& db);

}  // namespace quorvel::managers::history
