// Edits of single entries: the keep mark, deletion and a new transcription of the recording.

#include <system_error>

#include <unistd.h>

#include "managers/history/history_log.h"
#include "managers/history/history_manager.h"
#include "managers/history/history_update_payload.h"
#include "managers/history/recording_file_name.h"

namespace quorvel::managers::history {

bool HistoryManager::toggle_history_entry_saved(std::int64_t id) const {
  Connection db = open_connection();
  // One statement, so concurrent toggles never lose one another's change.
  Statement toggle = db.prepare("UPDATE transcription_history SET saved = NOT saved WHERE id = ?1 RETURNING saved");
  toggle.bind(1, id);
  if (!toggle.step()) throw HistoryError("Query returned no rows");
  const bool saved = toggle.boolean("saved");
  toggle.run();
  kHistoryLog.debug("Toggled saved status for entry {}: {}", id, saved);
  emit_history_update_or_log(app_, HistoryUpdatePayload::toggled(id));
  return saved;
}

void HistoryManager::delete_history_entry(std::int64_t id) const {
  const std::optional<HistoryEntry> entry = get_entry_by_id(id);
  if (entry && !entry->file_name.empty()) {
    // The name comes from the database: never follow it out of the recordings folder.
    if (!is_single_file_name(entry->file_name)) {
      kHistoryLog.warn("Not deleting recording {:?}: not a file name inside the recordings folder",
                       entry->file_name);
    } else {
      const std::filesystem::path path = recordings_dir_ / entry->file_name;
      std::error_code ec;
      const std::filesystem::file_status status = std::filesystem::status(path, ec);
      if (!ec && std::filesystem::exists(status) && ::unlink(path.c_str()) != 0) {
        kHistoryLog.error("Failed to delete audio file {}: {}", entry->file_name,
                          std::error_code(errno, std::system_category()).message());
      }
    }
  }

  Connection db = open_connection();
  Statement remove_row = db.prepare("DELETE FROM transcription_history WHERE id = ?1");
  remove_row.bind(1, id);
  remove_row.run();
  kHistoryLog.debug("Deleted history entry with id: {}", id);
  emit_history_update_or_log(app_, HistoryUpdatePayload::deleted(id));
}

std::optional<HistoryEntry> HistoryManager::update_transcription(std::int64_t id,
                                                                 const std::string& transcription_text,
                                                                 const std::optional<std::string>& post_processed_text,
                                                                 const std::string& post_process_prompt) const {
  Connection db = open_connection();
  Statement update = db.prepare(
      "UPDATE transcription_history SET transcription_text = ?1, post_processed_text = ?2, post_process_prompt = ?3 "
      "WHERE id = ?4");
  update.bind(1, std::string_view(transcription_text));
  update.bind(2, post_processed_text);
  update.bind(3, std::string_view(post_process_prompt));
  update.bind(4, id);
  update.run();
  if (db.changes() == 0) return std::nullopt;
  std::optional<HistoryEntry> entry = get_entry_by_id(id);
  if (!entry) throw HistoryError("Query returned no rows");
  kHistoryLog.debug("Updated transcription for history entry {}", id);
  emit_history_update_or_log(app_, HistoryUpdatePayload::updated(*entry));
  return entry;
}

}  // namespace quorvel::managers::history
