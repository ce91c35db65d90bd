#include "events/event_catalogue.h"

#include <string>

#include "core/log.h"

namespace quorvel::events {

namespace {

constexpr core::log::Logger logger{"quorvel_lib::events"};

using P = PayloadShape;
constexpr Target All = Target::All;
constexpr Target Overlay = Target::Overlay;

constexpr EventSpec kEvents[] = {
    {"history-update-payload", P::TypedEvent, "HistoryUpdatePayload", All},
    {"stream-text-event", P::TypedEvent, "StreamTextEvent", All},
    {"stream-phase-event", P::TypedEvent, "StreamPhaseEvent", All},
    {"settings-changed", P::Record, "SettingChange", All},
    {"theme-changed", P::Text, "", All},
    {"check-for-updates", P::Null, "", All},
    {"install-update", P::Null, "", All},
    {"account-changed", P::Text, "", All},
    {"usage-updated", P::Null, "", All},
    {"orvana-session-finished", P::Null, "", All},
    {"history-updated", P::Null, "", All},
    {"recording-error", P::Record, "RecordingErrorEvent", All},
    {"recording-ready", P::Null, "", Overlay},
    {"show-overlay", P::Text, "", All},
    {"hide-overlay", P::Null, "", All},
    {"mic-level", P::LevelList, "", Overlay},
    {"orvana-notice", P::Record, "OverlayNotice", All},
    {"model-state-changed", P::Record, "ModelStateEvent", All},
    {"models-updated", P::Null, "", All},
    {"model-download-progress", P::Record, "DownloadProgress", All},
    {"model-download-complete", P::Text, "", All},
    {"model-download-failed", P::Record, "ModelErrorEvent", All},
    {"model-download-cancelled", P::Text, "", All},
    {"model-extraction-started", P::Text, "", All},
    {"model-extraction-completed", P::Text, "", All},
    {"model-extraction-failed", P::Record, "ModelErrorEvent", All},
    {"model-verification-started", P::Text, "", All},
    {"model-verification-completed", P::Text, "", All},
    {"model-deleted", P::Text, "", All},
    {"secure-input-changed", P::Record, "SecureInputStatus", All},
    {"shortcut-clashes-changed", P::Null, "", All},
    {"navigate", P::Text, "", All},
    {"kestrin-keys-event", P::Record, "KestrinKeysEvent", All},
    {"log://log", P::Record, "LogRecord", All},
};

}  // namespace

std::span<const EventSpec> event_catalogue() { return kEvents; }

const EventSpec* find_event(std::string_view name) {
  for (const EventSpec& spec : kEvents) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

bool emit_catalogued(const core::AppHandle& app, std::string_view name, core::json::Json payload) {
  const EventSpec* spec = find_event(name);
  if (!spec) {
    logger.error("refused uncatalogued event \"{}\"", name);
    return false;
  }
  if (spec->target == Target::Overlay) return app.emit_to(std::string(kOverlayWindow), std::string(name), std::move(payload));
  return app.emit(std::string(name), std::move(payload));
}

}  // namespace quorvel::events
