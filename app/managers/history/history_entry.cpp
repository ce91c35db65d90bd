#include "managers/history/history_entry.h"

#include "core/json_value.h"
#include "managers/history/sqlite_connection.h"

namespace quorvel::managers::history {

HistoryEntry history_entry_from_row(const Statement& row) {
  HistoryEntry entry;
  entry.id = row.int64("id");
  entry.file_name = row.text("file_name");
  entry.timestamp = row.int64("timestamp");
  entry.saved = row.boolean("saved");
  entry.title = row.text("title");
  entry.transcription_text = row.text("transcription_text");
  entry.post_processed_text = row.nullable_text("post_processed_text");
  entry.post_process_prompt = row.nullable_text("post_process_prompt");
  entry.post_process_requested = row.boolean("post_process_requested");
  return entry;
}

namespace {

core::json::Json optional_text(const std::optional<std::string>& text) {
  return text ? core::json::Json(*text) : core::json::Json(nullptr);
}

}  // namespace

core::json::Json to_json(const HistoryEntry& entry) {
  core::json::Json json = core::json::Json::object();
  json["id"] = entry.id;
  json["file_name"] = entry.file_name;
  json["timestamp"] = entry.timestamp;
  json["saved"] = entry.saved;
  json["title"] = entry.title;
  json["transcription_text"] = entry.transcription_text;
  json["post_processed_text"] = optional_text(entry.post_processed_text);
  json["post_process_prompt"] = optional_text(entry.post_process_prompt);
  json["post_process_requested"] = entry.post_process_requested;
  return json;
}

}  // namespace quorvel::managers::history
