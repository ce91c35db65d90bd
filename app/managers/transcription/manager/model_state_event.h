#pragma once

// The "model-state-changed" event: {"event_type", "model_id", "model_name", "error"}, the last
// three null when absent.

#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/json_value.h"

namespace quorvel::managers::transcription {

inline constexpr std::string_view kModelStateChangedEvent = "model-state-changed";

struct ModelStateEvent {
  std::string event_type;
  std::optional<std::string> model_id;
  std::optional<std::string> model_name;
  std::optional<std::string> error;
  bool operator==(const ModelStateEvent&) const = default;

  static ModelStateEvent loading_started(std::string model_id);
  static ModelStateEvent loading_completed(std::string model_id, std::string model_name);
  static ModelStateEvent loading_failed(std::string model_id, std::optional<std::string> model_name,
                                        std::string error);
  // Nothing is loaded any more; `error` tells why when a failure caused it.
  static ModelStateEvent unloaded(std::optional<std::string> error = std::nullopt);
};

core::json::Json to_json(const ModelStateEvent& event);

// Broadcasts the event; a failure to deliver it is ignored.
void emit_model_state(const core::AppHandle& app, const ModelStateEvent& event);

}  // namespace quorvel::managers::transcription
