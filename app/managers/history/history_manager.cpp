#include "managers/history/history_manager.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/clock.h"
#include "managers/history/history_log.h"
#include "managers/history/history_schema.h"
#include "managers/history/history_title.h"
#include "managers/history/history_update_payload.h"

namespace quorvel::managers::history {

namespace {

constexpr const char* kInsertSql =
    "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
    "post_processed_text, post_process_prompt, post_process_requested) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
    "?8)";

constexpr const char* kSelectByIdSql =
    "SELECT\n"
    "                id,\n"
    "                file_name,\n"
    "                timestamp,\n"
    "                saved,\n"
    "                title,\n"
    "                transcription_text,\n"
    "                post_processed_text,\n"
    "                post_process_prompt,\n"
    "                post_process_requested\n"
    "             FROM transcription_history\n"
    "             WHERE id = ?1";

std::string select_entries(std::string_view rest) {
  return fmt::format("SELECT {} FROM transcription_history {}", kHistoryEntryColumns, rest);
}

std::vector<HistoryEntry> collect_entries(Statement& query) {
  std::vector<HistoryEntry> entries;
  while (query.step()) entries.push_back(history_entry_from_row(query));
  return entries;
}

void create_recordings_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(dir, ec);
  if (!ec && std::filesystem::exists(status)) return;
  if (!std::filesystem::create_directories(dir, ec) && ec) {
    throw HistoryError(
        fmt::format("Failed to create recordings directory {:?}: {}", dir.string(), ec.message()));
  }
  kHistoryLog.debug("Created recordings directory: {:?}", dir.string());
}

// WAL lets readers run beside a writer and makes each commit cheap, so concurrent inserts (the
// pipeline, commands, the tray) do not run into the busy timeout and lose their rows. The last
// connection to close checkpoints the log and removes the -wal file.
void use_write_ahead_log(const Connection& db) {
  Statement pragma = db.prepare("PRAGMA journal_mode = WAL");
  if (!pragma.step()) return;
  const std::string mode = pragma.text("journal_mode");
  if (mode != "wal") kHistoryLog.warn("History database stays in journal mode {}", mode);
}

}  // namespace

std::string init_failure_message(const std::exception& error) {
  return fmt::format("Failed to initialize history manager: {}", error.what());
}

HistoryManager::HistoryManager(core::AppHandle app, SettingsLoader load_settings,
                               HistoryManagerOptions options, std::filesystem::path data_dir)
    : app_(std::move(app)),
      load_settings_(std::move(load_settings)),
      options_(options),
      recordings_dir_(data_dir / "recordings"),
      db_path_(data_dir / "history.db") {}

std::shared_ptr<HistoryManager> HistoryManager::create(core::AppHandle app, SettingsLoader load_settings,
                                                       HistoryManagerOptions options) {
  std::filesystem::path data_dir = app.app_data_dir();
  std::shared_ptr<HistoryManager> manager(
      new HistoryManager(std::move(app), std::move(load_settings), options, std::move(data_dir)));

  create_recordings_dir(manager->recordings_dir_);
  kHistoryLog.info("Initializing database at {:?}", manager->db_path_.string());
  Connection db = manager->open_connection();
  use_write_ahead_log(db);
  convert_legacy_migration_record(db);
  migrate_to_latest(db);
  return manager;
}

Connection HistoryManager::open_connection() const {
  return Connection::open(db_path_, options_.busy_timeout);
}

std::int64_t HistoryManager::now_seconds() const {
  return std::chrono::floor<std::chrono::seconds>(app_.clock().system_now().time_since_epoch()).count();
}

HistoryEntry HistoryManager::insert_entry(const std::string& file_name, const std::string& transcription_text,
                                          bool post_process_requested,
                                          const std::optional<std::string>& post_processed_text,
                                          const std::optional<std::string>& post_process_prompt) {
  HistoryEntry entry;
  entry.file_name = file_name;
  entry.timestamp = now_seconds();
  entry.title = history_title(entry.timestamp);
  entry.transcription_text = transcription_text;
  entry.post_processed_text = post_processed_text;
  entry.post_process_prompt = post_process_prompt;
  entry.post_process_requested = post_process_requested;

  Connection db = open_connection();
  Statement insert = db.prepare(kInsertSql);
  insert.bind(1, std::string_view(entry.file_name));
  insert.bind(2, entry.timestamp);
  insert.bind_bool(3, entry.saved);
  insert.bind(4, std::string_view(entry.title));
  insert.bind(5, std::string_view(entry.transcription_text));
  insert.bind(6, entry.post_processed_text);
  insert.bind(7, entry.post_process_prompt);
  insert.bind_bool(8, entry.post_process_requested);
  insert.run();
  entry.id = db.last_insert_rowid();
  kHistoryLog.debug("Saved history entry with id {}", entry.id);

  cleanup_old_history();
  emit_history_update_or_log(app_, HistoryUpdatePayload::added(entry));
  return entry;
}

std::optional<HistoryEntry> HistoryManager::get_entry_by_id(std::int64_t id) const {
  Connection db = open_connection();
  Statement query = db.prepare(kSelectByIdSql);
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return history_entry_from_row(query);
}

std::optional<HistoryEntry> HistoryManager::latest_entry() const {
  Connection db = open_connection();
  Statement query =
      db.prepare(select_entries("WHERE transcription_text != '' ORDER BY timestamp DESC LIMIT 1"));
  if (!query.step()) return std::nullopt;
  return history_entry_from_row(query);
}

PaginatedHistory HistoryManager::get_history_entries(std::optional<std::int64_t> cursor,
                                                     std::optional<std::uint64_t> limit) const {
  Connection db = open_connection();
  if (!limit) {
    Statement query = db.prepare(select_entries("ORDER BY id DESC"));
    return {.entries = collect_entries(query), .has_more = false};
  }

  const std::uint64_t page_size = std::min(*limit, kMaxHistoryPage);
  const auto fetch = static_cast<std::int64_t>(page_size + 1);
  Statement query = cursor ? db.prepare(select_entries("WHERE id < ?1 ORDER BY id DESC LIMIT ?2"))
                           : db.prepare(select_entries("ORDER BY id DESC LIMIT ?1"));
  if (cursor) {
    query.bind(1, *cursor);
    query.bind(2, fetch);
  } else {
    query.bind(1, fetch);
  }
  PaginatedHistory page{.entries = collect_entries(query), .has_more = false};
  if (page.entries.size() > page_size) {
    page.entries.pop_back();
    page.has_more = true;
  }
  return page;
}

}  // namespace quorvel::managers::history
