// The retention passes of HistoryManager: rows pruned by the user's retention setting and
// failed-dictation recordings pruned by age, each row deleted (or its file name cleared) before
// its file.

#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "managers/history/history_log.h"
#include "managers/history/history_manager.h"
#include "managers/history/recording_file_name.h"

namespace quorvel::managers::history {

namespace {

using settings::RecordingRetentionPeriod;

// now - age, held at the ends of the range instead of overflowing.
std::int64_t cut_off(std::int64_t now, std::int64_t age) {
  std::int64_t result = 0;
  if (__builtin_sub_overflow(now, age, &result)) {
    return age < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return result;
}

std::int64_t age_limit_seconds(RecordingRetentionPeriod period) {
  switch (period) {
    case RecordingRetentionPeriod::Days3:
      return 3 * 24 * 3600;
    case RecordingRetentionPeriod::Weeks2:
      return 14 * 24 * 3600;
    default:
      return 90 * 24 * 3600;
  }
}

std::vector<EntryFile> collect_entry_files(Statement& query) {
  std::vector<EntryFile> rows;
  while (query.step()) rows.push_back({query.int64("id"), query.text("file_name")});
  return rows;
}

}  // namespace

void HistoryManager::cleanup_old_history() const {
  const settings::AppSettings current = load_settings_();
  const RecordingRetentionPeriod period = current.recording_retention_period;
  if (period == RecordingRetentionPeriod::Never) return;

  std::vector<EntryFile> rows;
  {
    Connection db = open_connection();
    if (period == RecordingRetentionPeriod::PreserveLimit) {
      Statement query = db.prepare(
          "SELECT id, file_name FROM transcription_history WHERE saved = 0 ORDER BY timestamp DESC");
      rows = collect_entry_files(query);
      const std::uint64_t keep = current.history_limit;
      if (rows.size() <= keep) return;
      rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(keep));
    } else {
      Statement query =
          db.prepare("SELECT id, file_name FROM transcription_history WHERE saved = 0 AND timestamp < ?1");
      query.bind(1, cut_off(now_seconds(), age_limit_seconds(period)));
      rows = collect_entry_files(query);
    }
  }

  const std::uint64_t removed = delete_entries(rows);
  if (removed > 0) {
    if (period == RecordingRetentionPeriod::PreserveLimit) {
      kHistoryLog.debug("Cleaned up {} old history entries by count", removed);
    } else {
      kHistoryLog.debug("Cleaned up {} old history entries based on retention period", removed);
    }
  }
}

std::uint64_t HistoryManager::cleanup_failed_recordings(std::int64_t max_age_seconds) const {
  std::vector<EntryFile> failed;
  std::vector<EntryFile> kept_for_retry;
  {
    Connection db = open_connection();
    Statement query = db.prepare(
        "SELECT id, file_name FROM transcription_history WHERE saved = 0 AND file_name LIKE ?1 AND timestamp <= ?2");
    const std::int64_t before = cut_off(now_seconds(), max_age_seconds);
    const std::string failed_names = fmt::format("{}%", kFailedRecordingPrefix);
    const std::string retry_names = fmt::format("{}%", kRetryRecordingPrefix);
    query.bind(1, std::string_view(failed_names));
    query.bind(2, before);
    failed = collect_entry_files(query);
    query.reset();
    query.bind(1, std::string_view(retry_names));
    query.bind(2, before);
    kept_for_retry = collect_entry_files(query);
  }
  delete_entries(failed);
  change_rows_then_remove_files(kept_for_retry, "UPDATE transcription_history SET file_name = '' WHERE id = ?1");
  return failed.size() + kept_for_retry.size();
}

std::uint64_t HistoryManager::delete_entries(const std::vector<EntryFile>& entries) const {
  return change_rows_then_remove_files(entries, "DELETE FROM transcription_history WHERE id = ?1");
}

std::uint64_t HistoryManager::change_rows_then_remove_files(const std::vector<EntryFile>& entries,
                                                            const char* row_change) const {
  if (entries.empty()) return 0;
  Connection db = open_connection();
  Statement change = db.prepare(row_change);
  std::uint64_t removed = 0;
  for (const EntryFile& entry : entries) {
    change.bind(1, entry.id);
    change.run();
    change.reset();
    remove_recording(entry.file_name, removed);
  }
  return removed;
}

void HistoryManager::remove_recording(const std::string& file_name, std::uint64_t& removed) const {
  // No recording was kept; joining the empty name would name the folder itself.
  if (file_name.empty()) return;
  // The name comes from the database: never follow it out of the recordings folder.
  if (!is_single_file_name(file_name)) {
    kHistoryLog.warn("Not deleting recording {:?}: not a file name inside the recordings folder", file_name);
    return;
  }
  const std::filesystem::path path = recordings_dir_ / file_name;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return;
  if (::unlink(path.c_str()) != 0) {
    kHistoryLog.error("Failed to delete WAV file {}: {}", file_name,
                      std::error_code(errno, std::system_category()).message());
    return;
  }
  kHistoryLog.debug("Deleted old WAV file: {}", file_name);
  ++removed;
}

}  // namespace quorvel::managers::history
