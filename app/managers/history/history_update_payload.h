#pragma once

// The payload of the event `history-update-payload`: {"action": ..., "entry": {...}} for "added"
// and "updated", {"action": ..., "id": n} for "deleted" and "toggled".

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/app_handle.h"
#include "core/json_value.h"
#include "managers/history/history_entry.h"

namespace quorvel::managers::history {

inline constexpr const char* kHistoryUpdateEvent = "history-update-payload";

enum class HistoryAction { Added, Updated, Deleted, Toggled };

std::string_view action_name(HistoryAction action);

struct HistoryUpdatePayload {
  HistoryAction action = HistoryAction::Added;
  // Present for Added and Updated.
  std::optional<HistoryEntry> entry;
  // The row id for Deleted and Toggled.
  std::int64_t id = 0;

  static HistoryUpdatePayload added(HistoryEntry entry);
  static HistoryUpdatePayload updated(HistoryEntry entry);
  static HistoryUpdatePayload deleted(std::int64_t id);
  static HistoryUpdatePayload toggled(std::int64_t id);
};

core::json::Json to_json(const HistoryUpdatePayload& payload);

// Sends the payload to every window; throws HistoryError when the event system refuses it.
void emit_history_update_payload(const core::AppHandle& app, const HistoryUpdatePayload& payload);
// The same, logging a refusal at error level instead of throwing.
void emit_history_update_or_log(const core::AppHandle& app, const HistoryUpdatePayload& payload);

}  // namespace quorvel::managers::history
