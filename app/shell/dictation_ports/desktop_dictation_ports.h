#pragma once

// The transcribe action's ports on the real neighbours: the settings store, the frontmost
// window, the keychain, the overlay notices and the main window, the Soniox stream and the
// transcription manager's stream workers, the recording manager with its readiness waiter,
// mute and feedback sounds, the tray, the overlay, the shortcut layer and the dictation
// pipeline.
//
// Looked up at each call, each must be registered: settings::SettingsContext,
// audio::AudioRecordingManager, managers::transcription::TranscriptionManager,
// orvana::OrvanaState; for the recording state shortcut::CancelShortcut; for the pipeline's end
// transcription_coordinator::DictationShortcuts; for the live overlay's phase the typed event
// registry. The overlay, the tray and the main window do nothing until the desktop has them.
// With the finish pipeline installed (pipeline::install_finish_pipeline), a cloud stream's event
// context is left in its StreamContextSlot, with the finish's clean-up provider for speculation.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "actions/transcribe/dictation_ports.h"
#include "core/app_handle.h"
#include "core/task.h"
#include "managers/transcription/loading/model_records.h"
#include "platform/keychain/keychain.h"
#include "settings/preferred_language.h"
#include "speech/soniox_client.h"
#include "wayland/wayland_desktop.h"

namespace quorvel::shell::dictation_ports {

// Carries a stopped dictation to its end (stops the recorder, transcribes, delivers) and ends
// with transcription_coordinator::reset_after_orvana_session, also when cancelled.
using FinishDictation = std::function<core::Task<void>(core::AppHandle app, actions::transcribe::PipelineContext context)>;

using DetachedLauncher = std::function<void(std::function<void()>)>;

struct DesktopDictationServices {
  std::shared_ptr<platform::keychain::Keychain> keychain;
  std::shared_ptr<managers::transcription::ModelRecords> models;
  // The endpoints of the two streaming providers, each with its prepared connection.
  std::shared_ptr<speech::SonioxClient> soniox;
  std::shared_ptr<speech::SonioxClient> cloud_relay;
  // The application in front; default: the Wayland session's focused window when the
  // application manages a WaylandDesktop, else the X11 display of DISPLAY.
  std::function<std::optional<orvana::DictationTarget>()> frontmost;
  settings::EnvLookup env = settings::process_environment();
  // Runs the readiness waiter, the detector pre-load and the stop sound; default: a detached
  // std::thread.
  DetachedLauncher launch_detached;
  // None: the dictation pipeline is not installed yet (see set_finish).
  FinishDictation finish;
};

// WM_CLASS's class as the bundle id, its instance as the name; none without a frontmost window
// that announces a process id.
std::optional<orvana::DictationTarget> x11_frontmost_target(const std::string& display_name);

// The window the compositor says has the focus: its application id as name and bundle id, its
// window id as the application id; none where the compositor tells nothing.
std::optional<orvana::DictationTarget> wayland_frontmost_target(const platform::wayland::WaylandDesktop& desktop);

class DesktopDictationPorts final : public actions::transcribe::DictationPorts {
 public:
  DesktopDictationPorts(core::AppHandle app, DesktopDictationServices services);

  // The pipeline every later stop hands its dictation to. Until one is set, a stop ends the
  // recording, drops it and the session with a warning, and ends the pipeline at once.
  void set_finish(FinishDictation finish);

  settings::AppSettings load_settings() override;
  std::optional<orvana::text::llm::LlmConfig> resolve_cleanup_config(const settings::AppSettings& s) override;
  std::optional<orvana::DictationTarget> frontmost_application() override;
  std::optional<std::string> account_token() override;
  std::optional<std::string> speech_provider_key(settings::SpeechProviderId provider) override;

  void show_error_notice(std::string_view key) override;
  void show_main_window() override;
  void show_main_window_and_navigate(std::string_view route) override;

  bool start_cloud_stream(const actions::transcribe::CloudStreamConfig& config) override;
  void warm_cleanup_connection(const orvana::text::llm::LlmConfig& config) override;

  void load_model_in_background(const settings::AppSettings& settings) override;
  void preload_vad(const settings::AppSettings& settings) override;
  bool local_model_ready() override;
  std::optional<std::string> missing_model_error(std::string_view model_id) override;
  std::optional<bool> model_supports_streaming(std::string_view model_id) override;
  void start_live_preview() override;
  void discard_dictation_session() override;
  bool live_stream_active() override;

  void set_tray(actions::transcribe::TrayState state, const settings::AppSettings& settings) override;
  void set_overlay_state(std::string_view state, const settings::AppSettings& settings) override;
  void hide_overlay() override;
  void emit_stream_phase_event(bool polishing) override;
  void emit(std::string_view event, core::json::Json payload) override;

  void start_recording(const std::string& binding_id, audio::VadMode mode,
                       const settings::AppSettings& settings) override;
  void recording_started() override;
  void invalidate_readiness() override;
  void remove_mute() override;
  void play_stop_sound(const settings::AppSettings& settings) override;
  std::uint64_t cancel_generation() override;

  void spawn_pipeline(actions::transcribe::PipelineContext context) override;

 private:
  core::AppHandle app_;
  DesktopDictationServices services_;
  std::mutex finish_mutex_;
};

}  // namespace quorvel::shell::dictation_ports
