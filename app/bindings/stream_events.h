#pragma once

// Payloads of the two live-stream typed events.

#include <optional>
#include <string>

#include "core/json_value.h"

namespace quorvel::bindings {

// Live transcription snapshot: `committed` no longer changes, `tentative` may still be rewritten.
struct StreamTextEvent {
  std::string committed;
  std::string tentative;
};

enum class StreamPhase { Listening, Working };
enum class StreamWorkKind { Transcribing, Polishing };

// Switches the streaming overlay card; `kind` only while working.
struct StreamPhaseEvent {
  StreamPhase phase = StreamPhase::Working;
  std::optional<StreamWorkKind> kind;
};

core::json::Json to_json(const StreamTextEvent& event);
// The key `kind` is left out when there is no kind.
core::json::Json to_json(const StreamPhaseEvent& event);

}  // namespace quorvel::bindings
