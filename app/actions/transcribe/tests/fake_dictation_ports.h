#pragma once

// Ports that record every call in one journal, with scripted answers.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "actions/transcribe/dictation_ports.h"
#include "audio/recording/recording_error.h"
#include "orvana/state/orvana_state.h"

namespace quorvel::actions::transcribe {

class FakeDictationPorts final : public DictationPorts {
 public:
  settings::AppSettings settings{};
  std::optional<orvana::text::llm::LlmConfig> cleanup_config{};
  std::optional<orvana::DictationTarget> frontmost{};
  std::optional<std::string> token{};
  std::optional<std::string> provider_key{};
  bool stream_taken = true;
  bool model_ready = true;
  std::optional<std::string> model_error{};
  std::optional<bool> model_streams{};
  bool stream_active = false;
  std::optional<std::string> recording_failure{};
  std::uint64_t generation = 7;
  // Where discard_dictation_session takes the session from.
  std::shared_ptr<orvana::OrvanaState> orvana{};
  // Called inside spawn_pipeline, to look at shared state at that moment.
  std::function<void()> on_spawn{};

  std::vector<std::string> journal{};
  std::vector<CloudStreamConfig> streams{};
  std::vector<PipelineContext> pipelines{};
  std::vector<audio::VadMode> recorder_modes{};
  int settings_reads = 0;
  int cleanup_resolutions = 0;
  // `cleanup_enabled` of each record the tray, the overlay, the recorder, the model load and the
  // detector pre-load were handed, in call order.
  std::vector<bool> handed_cleanup{};

  settings::AppSettings load_settings() override {
    ++settings_reads;
    return settings;
  }
  std::optional<orvana::text::llm::LlmConfig> resolve_cleanup_config(const settings::AppSettings&) override {
    ++cleanup_resolutions;
    return cleanup_config;
  }
  std::optional<orvana::DictationTarget> frontmost_application() override { return frontmost; }
  std::optional<std::string> account_token() override { return token; }
  std::optional<std::string> speech_provider_key(settings::SpeechProviderId) override { return provider_key; }
  void show_error_notice(std::string_view key) override { note("notice " + std::string(key)); }
  void show_main_window() override { note("main window"); }
  void show_main_window_and_navigate(std::string_view route) override { note("navigate " + std::string(route)); }
  bool start_cloud_stream(const CloudStreamConfig& config) override {
    streams.push_back(config);
    note(stream_taken ? "cloud stream" : "cloud stream refused");
    return stream_taken;
  }
  void warm_cleanup_connection(const orvana::text::llm::LlmConfig& config) override {
    note("warm " + config.provider_id);
  }
  void load_model_in_background(const settings::AppSettings& s) override {
    handed(s);
    note("load model");
  }
  void preload_vad(const settings::AppSettings& s) override {
    handed(s);
    note("preload vad");
  }
  bool local_model_ready() override { return model_ready; }
  std::optional<std::string> missing_model_error(std::string_view) override { return model_error; }
  std::optional<bool> model_supports_streaming(std::string_view) override { return model_streams; }
  void start_live_preview() override { note("live preview"); }
  void discard_dictation_session() override {
    note("discard session");
    if (orvana) orvana->take_session();
  }
  bool live_stream_active() override { return stream_active; }
  void set_tray(TrayState state, const settings::AppSettings& s) override {
    handed(s);
    note("tray " + std::to_string(static_cast<int>(state)));
  }
  void set_overlay_state(std::string_view state, const settings::AppSettings& s) override {
    handed(s);
    note("overlay " + std::string(state));
  }
  void hide_overlay() override { note("hide overlay"); }
  void emit_stream_phase_event(bool polishing) override {
    note(polishing ? "phase polishing" : "phase transcribing");
  }
  void emit(std::string_view event, core::json::Json payload) override {
    note(std::string(event) + " " + payload.dump());
  }
  void start_recording(const std::string& binding_id, audio::VadMode mode, const settings::AppSettings& s) override {
    handed(s);
    recorder_modes.push_back(mode);
    note("record " + binding_id + " mode " + std::to_string(static_cast<int>(mode)));
    if (recording_failure) throw audio::RecordingError(*recording_failure);
  }
  void recording_started() override { note("recording started"); }
  void invalidate_readiness() override { note("invalidate readiness"); }
  void remove_mute() override { note("remove mute"); }
  void play_stop_sound(const settings::AppSettings&) override { note("stop sound"); }
  std::uint64_t cancel_generation() override {
    note("cancel generation");
    return generation;
  }
  void spawn_pipeline(PipelineContext context) override {
    if (on_spawn) on_spawn();
    pipelines.push_back(std::move(context));
    note("pipeline");
  }

 private:
  void handed(const settings::AppSettings& s) {
    std::lock_guard lock(mutex_);
    handed_cleanup.push_back(s.cleanup_enabled);
  }
  void note(std::string entry) {
    std::lock_guard lock(mutex_);
    journal.push_back(std::move(entry));
  }
  std::mutex mutex_;
};

}  // namespace quorvel::actions::transcribe
