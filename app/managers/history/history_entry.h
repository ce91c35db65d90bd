#pragma once

// One row of `transcription_history`, in memory and on the wire.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_fwd.h"

namespace quorvel::managers::history {

class Statement;

struct HistoryEntry {
  std::int64_t id = 0;
  // Bare name of the WAV file in `recordings`; empty when no recording was kept.
  std::string file_name;
  // Whole seconds since the Unix epoch (UTC).
  std::int64_t timestamp = 0;
  bool saved = false;
  std::string title;
  std::string transcription_text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  bool post_process_requested = false;

  bool operator==(const HistoryEntry&) const = default;
};

// The nine columns in entry order, for SELECT statements.
inline constexpr const char* kHistoryEntryColumns =
    "id, file_name, timestamp, saved, title, transcription_text, post_processed_text, post_process_prompt, "
    "post_process_requested";

// Reads the current row by column name; a column of another type throws HistoryError.
HistoryEntry history_entry_from_row(const Statement& row);

// The JSON object with the field names as keys, in field order; absent texts are null.
core::json::Json to_json(const HistoryEntry& entry);

}  // namespace quorvel::managers::history
