#pragma once

// Everything the transcribe action asks of its neighbours: settings, the workspace, secrets,
// notices and the main window, the speech stream, the transcription and recording managers, the
// tray, the overlay and the dictation pipeline. Start-up registers one implementation as shared
// state; tests register a fake that records the calls.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/recorder/vad_mode.h"
#include "core/clock.h"
#include "core/json_value.h"
#include "orvana/state/dictation_session.h"
#include "orvana/text/llm/llm_config.h"
#include "settings/app_settings.h"

namespace quorvel::actions::transcribe {

enum class TrayState : std::uint8_t { Idle = 0, Recording = 1, Transcribing = 2 };

// What a streaming provider's session is started with.
struct CloudStreamConfig {
  settings::SpeechProviderId provider = settings::SpeechProviderId::Soniox;
  std::string api_key{};                          // soniox
  std::optional<orvana::HostedRequest> hosted{};  // quorvel_cloud
  std::vector<std::string> language_hints{};
  std::vector<std::string> context_terms{};
  std::chrono::milliseconds finalize_timeout{4000};
  std::optional<orvana::CleanupPlan> speculative_cleanup{};
  bool live_overlay = false;
  settings::CleanupMode cleanup_mode = settings::CleanupMode::Clear;
  settings::ChineseScript chinese_script = settings::ChineseScript::AsTranscribed;
};

// What the stop hands to the dictation pipeline.
struct PipelineContext {
  settings::AppSettings settings{};
  std::string binding_id{};
  core::Clock::time_point stopped_at{};
  std::uint64_t cancel_generation = 0;
  bool stream_phase_sent = false;
};

class DictationPorts {
 public:
  virtual ~DictationPorts() = default;

  // Start and stop each read the settings once and hand that record to everything they call.
  virtual settings::AppSettings load_settings() = 0;
  virtual std::optional<orvana::text::llm::LlmConfig> resolve_cleanup_config(const settings::AppSettings& s) = 0;
  virtual std::optional<orvana::DictationTarget> frontmost_application() = 0;
  // The stored account token (may be empty) and a speech provider's key.
  virtual std::optional<std::string> account_token() = 0;
  virtual std::optional<std::string> speech_provider_key(settings::SpeechProviderId provider) = 0;

  virtual void show_error_notice(std::string_view key) = 0;
  virtual void show_main_window() = 0;
  // Shows the main window, then emits "navigate" with the route.
  virtual void show_main_window_and_navigate(std::string_view route) = 0;

  // Starts the provider's stream and hands its feeder to the transcription manager; false when
  // the manager does not take it (a stream worker is active; the feeder is cancelled then).
  virtual bool start_cloud_stream(const CloudStreamConfig& config) = 0;
  virtual void warm_cleanup_connection(const orvana::text::llm::LlmConfig& config) = 0;

  // Local provider.
  virtual void load_model_in_background(const settings::AppSettings& settings) = 0;
  virtual void preload_vad(const settings::AppSettings& settings) = 0;
  // A model is loaded or the engine slot holds one.
  virtual bool local_model_ready() = 0;
  // The model manager's error when `model_id` is not downloaded, none when it is.
  virtual std::optional<std::string> missing_model_error(std::string_view model_id) = 0;
  // Whether the catalogue's record of `model_id` streams; none without a record.
  virtual std::optional<bool> model_supports_streaming(std::string_view model_id) = 0;
  // Starts the live-preview worker (a running one only logs a warning).
  virtual void start_live_preview() = 0;
  // Throws away the stored session of a start that cannot complete, what its cloud stream left
  // for the finish (aborting its speculative clean-up), and ends the live stream.
  virtual void discard_dictation_session() = 0;
  virtual bool live_stream_active() = 0;

  // The tray and the overlay follow `settings`, the dictation's own read of the settings.
  virtual void set_tray(TrayState state, const settings::AppSettings& settings) = 0;
  // Shows the recording overlay in `state` unless the overlay style is none.
  virtual void set_overlay_state(std::string_view state, const settings::AppSettings& settings) = 0;
  virtual void hide_overlay() = 0;
  // "stream-phase-event" {phase "working", kind "polishing" or "transcribing"}.
  virtual void emit_stream_phase_event(bool polishing) = 0;
  virtual void emit(std::string_view event, core::json::Json payload) = 0;

  // Recording manager. Throws audio::RecordingError ("Already recording", "Recorder not
  // available", ...); on success starts the readiness waiter.
  virtual void start_recording(const std::string& binding_id, audio::VadMode mode,
                               const settings::AppSettings& settings) = 0;
  // Marks the secure-input state recording and asks for the cancel shortcut.
  virtual void recording_started() = 0;
  virtual void invalidate_readiness() = 0;
  virtual void remove_mute() = 0;
  virtual void play_stop_sound(const settings::AppSettings& settings) = 0;
  virtual std::uint64_t cancel_generation() = 0;

  virtual void spawn_pipeline(PipelineContext context) = 0;
};

}  // namespace quorvel::actions::transcribe
