#pragma once

// One emitter per plain event whose owner has none yet. Each sends to the target the event
// catalogue gives; a refused emit is dropped (false), never retried.
//
//   emit_show_overlay(app, OverlayState::Notice);
//   emit_orvana_notice(app, {"warning", "orvana.notice.limitReached", std::nullopt});

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "events/event_payloads.h"
#include "settings/enums.h"

namespace quorvel::events {

inline constexpr std::size_t kMicLevelBands = 16;

enum class OverlayState { Recording, Streaming, Transcribing, Processing, Notice };
std::string_view overlay_state_name(OverlayState state);

bool emit_theme_changed(const core::AppHandle& app, settings::Theme theme);
bool emit_check_for_updates(const core::AppHandle& app);
bool emit_install_update(const core::AppHandle& app);
// "signed_in", "signed_out" or the service's reason code, passed on as it is.
bool emit_account_changed(const core::AppHandle& app, std::string_view reason);
bool emit_usage_updated(const core::AppHandle& app);
bool emit_orvana_session_finished(const core::AppHandle& app);
bool emit_history_updated(const core::AppHandle& app);
bool emit_show_overlay(const core::AppHandle& app, OverlayState state);
bool emit_hide_overlay(const core::AppHandle& app);
// Only while the overlay event gate is open (the overlay style is not "none").
bool emit_mic_level(const core::AppHandle& app, const std::array<float, kMicLevelBands>& levels);
bool emit_orvana_notice(const core::AppHandle& app, const OverlayNotice& notice);
bool emit_models_updated(const core::AppHandle& app);
bool emit_model_download_progress(const core::AppHandle& app, const DownloadProgress& progress);
bool emit_model_download_complete(const core::AppHandle& app, std::string_view model_id);
bool emit_model_download_failed(const core::AppHandle& app, const ModelErrorEvent& error);
bool emit_model_download_cancelled(const core::AppHandle& app, std::string_view model_id);
bool emit_model_extraction_started(const core::AppHandle& app, std::string_view model_id);
bool emit_model_extraction_completed(const core::AppHandle& app, std::string_view model_id);
bool emit_model_extraction_failed(const core::AppHandle& app, const ModelErrorEvent& error);
bool emit_model_verification_started(const core::AppHandle& app, std::string_view model_id);
bool emit_model_verification_completed(const core::AppHandle& app, std::string_view model_id);
bool emit_model_deleted(const core::AppHandle& app, std::string_view model_id);
// The status record of the secure-input monitor, already in its JSON form.
bool emit_secure_input_changed(const core::AppHandle& app, core::json::Json status);
// A page name, or a page and a settings tab joined by a colon ("settings:engine").
// The list of refused bindings changed; the pages ask get_shortcut_clashes.
bool emit_shortcut_clashes_changed(const core::AppHandle& app);
bool emit_navigate(const core::AppHandle& app, std::string_view destination);
bool emit_kestrin_keys_event(const core::AppHandle& app, const KestrinKeysEvent& event);

// The core's own listener: every "model-state-changed" asks for a tray-menu refresh.
core::ListenerId listen_for_model_state_changes(const core::AppHandle& app, std::function<void()> refresh_tray);

}  // namespace quorvel::events
