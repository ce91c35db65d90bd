#include "managers/transcription/manager/model_state_event.h"

#include <utility>

namespace quorvel::managers::transcription {

namespace json = core::json;

namespace {

json::Json optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

}  // namespace

ModelStateEvent ModelStateEvent::loading_started(std::string model_id) {
  return {"loading_started", std::move(model_id), std::nullopt, std::nullopt};
}

ModelStateEvent ModelStateEvent::loading_completed(std::string model_id, std::string model_name) {
  return {"loading_completed", std::move(model_id), std::move(model_name), std::nullopt};
}

ModelStateEvent ModelStateEvent::loading_failed(std::string model_id, std::optional<std::string> model_name,
                                                std::string error) {
  return {"loading_failed", std::move(model_id), std::move(model_name), std::move(error)};
}

ModelStateEvent ModelStateEvent::unloaded(std::optional<std::string> error) {
  return {"unloaded", std::nullopt, std::nullopt, std::move(error)};
}

json::Json to_json(const ModelStateEvent& event) {
  json::Json out = json::Json::object();
  out["event_type"] = event.event_type;
  out["model_id"] = optional_text(event.model_id);
  out["model_name"] = optional_text(event.model_name);
  out["error"] = optional_text(event.error);
  return out;
}

void emit_model_state(const core::AppHandle& app, const ModelStateEvent& event) {
  app.emit(std::string(kModelStateChangedEvent), to_json(event));
}

}  // namespace quorvel::managers::transcription
