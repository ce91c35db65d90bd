#include "bindings/stream_events.h"

namespace quorvel::bindings {

core::json::Json to_json(const StreamTextEvent& event) {
  core::json::Json out = core::json::Json::object();
  out["committed"] = event.committed;
  out["tentative"] = event.tentative;
  return out;
}

core::json::Json to_json(const StreamPhaseEvent& event) {
  core::json::Json out = core::json::Json::object();
  out["phase"] = event.phase == StreamPhase::Listening ? "listening" : "working";
  if (event.kind) out["kind"] = *event.kind == StreamWorkKind::Transcribing ? "transcribing" : "polishing";
  return out;
}

}  // namespace quorvel::bindings
