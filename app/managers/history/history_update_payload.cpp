#include "managers/history/history_update_payload.h"

#include <string>

#include "managers/history/history_error.h"
#include "managers/history/history_log.h"

namespace quorvel::managers::history {

std::string_view action_name(HistoryAction action) {
  switch (action) {
    case HistoryAction::Added:
      return "added";
    case HistoryAction::Updated:
      return "updated";
    case HistoryAction::Deleted:
      return "deleted";
    case HistoryAction::Toggled:
      return "toggled";
  }
  return "added";
}

HistoryUpdatePayload HistoryUpdatePayload::added(HistoryEntry entry) {
  return {.action = HistoryAction::Added, .entry = std::move(entry)};
}

HistoryUpdatePayload HistoryUpdatePayload::updated(HistoryEntry entry) {
  return {.action = HistoryAction::Updated, .entry = std::move(entry)};
}

HistoryUpdatePayload HistoryUpdatePayload::deleted(std::int64_t id) {
  return {.action = HistoryAction::Deleted, .entry = std::nullopt, .id = id};
}

HistoryUpdatePayload HistoryUpdatePayload::toggled(std::int64_t id) {
  return {.action = HistoryAction::Toggled, .entry = std::nullopt, .id = id};
}

core::json::Json to_json(const HistoryUpdatePayload& payload) {
  core::json::Json json = core::json::Json::object();
  json["action"] = std::string(action_name(payload.action));
  if (payload.entry) {
    json["entry"] = to_json(*payload.entry);
  } else {
    json["id"] = payload.id;
  }
  return json;
}

void emit_history_update_payload(const core::AppHandle& app, const HistoryUpdatePayload& payload) {
  if (!app.emit(kHistoryUpdateEvent, to_json(payload))) {
    throw HistoryError(std::string("the event system refused the event ") + kHistoryUpdateEvent);
  }
}

void emit_history_update_or_log(const core::AppHandle& app, const HistoryUpdatePayload& payload) {
  try {
    emit_history_update_payload(app, payload);
  } catch (const HistoryError& error) {
    kHistoryLog.error("Failed to emit history-updated event: {}", error.what());
  }
}

}  // namespace quorvel::managers::history
