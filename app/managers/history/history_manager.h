#pragma once

// The history store: rows of `transcription_history` in `history.db` and their WAV recordings in
// `recordings`, both in the application data folder. It keeps no open connection and no lock:
// every operation opens its own connection (busy timeout 5 s by default) on the calling thread,
// and SQLite's file locking orders concurrent writers.
//
//   auto history = HistoryManager::create(app, store_settings_loader(context));  // throws HistoryError
//   app.manage(history);
//   HistoryEntry e = history->insert_entry("orvana-20250105-200712.345.wav", "hello", false, {}, {});
//   std::optional<HistoryEntry> last = history->latest_entry();

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "managers/history/history_entry.h"
#include "managers/history/history_error.h"
#include "managers/history/history_settings.h"
#include "managers/history/paginated_history.h"
#include "managers/history/sqlite_connection.h"

namespace quorvel::managers::history {

struct HistoryManagerOptions {
  std::chrono::milliseconds busy_timeout{5000};
};

// A row chosen by a retention pass.
struct EntryFile {
  std::int64_t id = 0;
  std::string file_name;
  bool operator==(const EntryFile&) const = default;
};

// What the set-up step shows when create() fails: "Failed to initialize history manager: <error>".
std::string init_failure_message(const std::exception& error);

class HistoryManager {
 public:
  // Creates the recordings folder, opens history.db (in WAL mode), converts a legacy migration
  // record and migrates the schema. Throws HistoryError, or the data folder's own error.
  static std::shared_ptr<HistoryManager> create(core::AppHandle app, SettingsLoader load_settings,
                                                HistoryManagerOptions options = {});

  const std::filesystem::path& recordings_dir() const { return recordings_dir_; }
  const std::filesystem::path& db_path() const { return db_path_; }

  // Stores a row stamped with the current time, runs the retention pass and sends "added" (also
  // for a row the pass removed at once). A failed retention pass is thrown: the row stays stored
  // and no event is sent.
  HistoryEntry insert_entry(const std::string& file_name, const std::string& transcription_text,
                            bool post_process_requested,
                            const std::optional<std::string>& post_processed_text,
                            const std::optional<std::string>& post_process_prompt);
  std::optional<HistoryEntry> get_entry_by_id(std::int64_t id) const;
  // The newest entry with a non-empty transcript.
  std::optional<HistoryEntry> latest_entry() const;
  // Highest id first: every row without a limit; else at most min(limit, 100) rows below the
  // cursor (all rows without one), with has_more telling whether lower ids remain.
  PaginatedHistory get_history_entries(std::optional<std::int64_t> cursor,
                                       std::optional<std::uint64_t> limit) const;

  // Flips the row's keep mark, sends "toggled" and returns the new mark; throws HistoryError
  // "Query returned no rows" when no row has the id.
  bool toggle_history_entry_saved(std::int64_t id) const;
  // Removes the entry's recording (when its name is a file in `recordings`), then the row, and
  // sends "deleted", also for an id that no row has.
  void delete_history_entry(std::int64_t id) const;

  // Replaces the row's transcript, cleaned text and prompt name, reads the row back and sends
  // "updated" with it; none, and no event, when no row has the id.
  std::optional<HistoryEntry> update_transcription(std::int64_t id, const std::string& transcription_text,
                                                   const std::optional<std::string>& post_processed_text,
                                                   const std::string& post_process_prompt) const;

  // Retention: applies recording_retention_period and history_limit to the unsaved rows.
  void cleanup_old_history() const;
  // Removes the recordings of unsaved failed dictations at least max_age seconds old (a negative
  // age selects all of them): a failed dictation's row goes with its file; a delivered one kept
  // for a retry keeps its row and text, without the file. Returns the number of rows selected.
  std::uint64_t cleanup_failed_recordings(std::int64_t max_age_seconds) const;
  // Deletes each row, then its file inside `recordings`; returns the number of files removed.
  std::uint64_t delete_entries(const std::vector<EntryFile>& entries) const;

 private:
  HistoryManager(core::AppHandle app, SettingsLoader load_settings, HistoryManagerOptions options,
                 std::filesystem::path data_dir);
  Connection open_connection() const;
  std::int64_t now_seconds() const;
  // Runs `row_change` on each row (its id as ?1), then removes its file inside `recordings`;
  // returns the number of files removed.
  std::uint64_t change_rows_then_remove_files(const std::vector<EntryFile>& entries, const char* row_change) const;
  void remove_recording(const std::string& file_name, std::uint64_t& removed) const;

  core::AppHandle app_;
  SettingsLoader load_settings_;
  HistoryManagerOptions options_;
  std::filesystem::path recordings_dir_;
  std::filesystem::path db_path_;
};

}  // namespace quorvel::managers::history
