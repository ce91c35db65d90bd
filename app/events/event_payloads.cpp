#include "events/event_payloads.h"

#include "core/json_value.h"

namespace quorvel::events {

namespace {

namespace json = core::json;

json::Json optional_text(const std::optional<std::string>& text) { return text ? json::Json(*text) : json::Json(nullptr); }

}  // namespace

json::Json to_json(const DownloadProgress& progress) {
  json::Json out = json::Json::object();
  out["model_id"] = progress.model_id;
  out["downloaded"] = progress.downloaded;
  out["total"] = progress.total;
  out["percentage"] = progress.percentage;
  return out;
}

json::Json to_json(const ModelErrorEvent& error) {
  json::Json out = json::Json::object();
  out["model_id"] = error.model_id;
  out["error"] = error.error;
  return out;
}

json::Json to_json(const OverlayNotice& notice) {
  json::Json out = json::Json::object();
  out["kind"] = notice.kind;
  out["key"] = notice.key;
  out["detail"] = optional_text(notice.detail);
  return out;
}

json::Json to_json(const KestrinKeysEvent& event) {
  json::Json out = json::Json::object();
  out["modifiers"] = event.modifiers;
  out["key"] = optional_text(event.key);
  out["is_key_down"] = event.is_key_down;
  out["hotkey_string"] = event.hotkey_string;
  return out;
}

}  // namespace quorvel::events
