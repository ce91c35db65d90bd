#include "events/event_emitters.h"

#include <string>

#include "core/events.h"
#include "events/event_catalogue.h"
#include "events/overlay_event_gate.h"

namespace quorvel::events {

namespace {

namespace json = core::json;

bool emit_text(const core::AppHandle& app, std::string_view name, std::string_view text) {
  return emit_catalogued(app, name, json::Json(std::string(text)));
}

bool emit_null(const core::AppHandle& app, std::string_view name) { return emit_catalogued(app, name, nullptr); }

}  // namespace

std::string_view overlay_state_name(OverlayState state) {
  switch (state) {
    case OverlayState::Recording:
      return "recording";
    case OverlayState::Streaming:
      return "streaming";
    case OverlayState::Transcribing:
      return "transcribing";
    case OverlayState::Processing:
      return "processing";
    case OverlayState::Notice:
      return "notice";
  }
  return "recording";
}

bool emit_theme_changed(const core::AppHandle& app, settings::Theme theme) {
  return emit_text(app, "theme-changed", settings::enum_name(theme));
}
bool emit_check_for_updates(const core::AppHandle& app) { return emit_null(app, "check-for-updates"); }
bool emit_install_update(const core::AppHandle& app) { return emit_null(app, "install-update"); }
bool emit_account_changed(const core::AppHandle& app, std::string_view reason) {
  return emit_text(app, "account-changed", reason);
}
bool emit_usage_updated(const core::AppHandle& app) { return emit_null(app, "usage-updated"); }
bool emit_orvana_session_finished(const core::AppHandle& app) { return emit_null(app, "orvana-session-finished"); }
bool emit_history_updated(const core::AppHandle& app) { return emit_null(app, "history-updated"); }
bool emit_show_overlay(const core::AppHandle& app, OverlayState state) {
  return emit_text(app, "show-overlay", overlay_state_name(state));
}
bool emit_hide_overlay(const core::AppHandle& app) { return emit_null(app, "hide-overlay"); }

bool emit_mic_level(const core::AppHandle& app, const std::array<float, kMicLevelBands>& levels) {
  if (!overlay_events_open(app)) return false;
  json::Json bands = json::Json::array();
  for (float level : levels) bands.push_back(level);
  return emit_catalogued(app, "mic-level", std::move(bands));
}

bool emit_orvana_notice(const core::AppHandle& app, const OverlayNotice& notice) {
  return emit_catalogued(app, "orvana-notice", to_json(notice));
}
bool emit_models_updated(const core::AppHandle& app) { return emit_null(app, "models-updated"); }
bool emit_model_download_progress(const core::AppHandle& app, const DownloadProgress& progress) {
  return emit_catalogued(app, "model-download-progress", to_json(progress));
}
bool emit_model_download_complete(const core::AppHandle& app, std::string_view model_id) {
  return emit_text(app, "model-download-complete", model_id);
}
bool emit_model_download_failed(const core::AppHandle& app, const ModelErrorEvent& error) {
  return emit_catalogued(app, "model-download-failed", to_json(error));
}
bool emit_model_download_cancelled(const core::AppHandle& app, std::string_view model_id) {
  return emit_text(app, "model-download-cancelled", model_id);
}
bool emit_model_extraction_started(const core::AppHandle& app, std::string_view model_id) {
  return emit_text(app, "model-extraction-started", model_id);
}
bool emit_model_extraction_completed(const core::AppHandle& app, std::string_view model_id) {
  return emit_text(app, "model-extraction-completed", model_id);
}
bool emit_model_extraction_failed(const core::AppHandle& app, const ModelErrorEvent& error) {
  return emit_catalogued(app, "model-extraction-failed", to_json(error));
}
bool emit_model_verification_started(const core::AppHandle& app, std::string_view model_id) {
  return emit_text(app, "model-verification-started", model_id);
}
bool emit_model_verification_completed(const core::AppHandle& app, std::string_view model_id) {
  return emit_text(app, "model-verification-completed", model_id);
}
bool emit_model_deleted(const core::AppHandle& app, std::string_view model_id) {
  return emit_text(app, "model-deleted", model_id);
}
bool emit_secure_input_changed(const core::AppHandle& app, json::Json status) {
  return emit_catalogued(app, "secure-input-changed", std::move(status));
}
bool emit_shortcut_clashes_changed(const core::AppHandle& app) { return emit_null(app, "shortcut-clashes-changed"); }
bool emit_navigate(const core::AppHandle& app, std::string_view destination) {
  return emit_text(app, "navigate", destination);
}
bool emit_kestrin_keys_event(const core::AppHandle& app, const KestrinKeysEvent& event) {
  return emit_catalogued(app, "kestrin-keys-event", to_json(event));
}

core::ListenerId listen_for_model_state_changes(const core::AppHandle& app, std::function<void()> refresh_tray) {
  return app.listen("model-state-changed", [refresh = std::move(refresh_tray)](const core::Event&) { refresh(); });
}

}  // namespace quorvel::events
