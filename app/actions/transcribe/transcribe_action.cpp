#include "actions/transcribe/transcribe_action.h"

#include <chrono>
#include <utility>

#include "actions/actions_log.h"
#include "actions/transcribe/dictation_glossary.h"
#include "actions/transcribe/dictation_ports.h"
#include "actions/transcribe/start_plan.h"
#include "audio/recording/recording_error.h"
#include "core/debug_text.h"
#include "orvana/state/orvana_state.h"
#include "settings/privacy_notice.h"

namespace quorvel::actions::transcribe {
namespace {

using settings::AppSettings;
using settings::OverlayStyle;
using settings::SpeechProviderId;
namespace llm = orvana::text::llm;

constexpr core::log::Logger kOrvanaLog{"quorvel_lib::orvana"};

// The binding "transcribe_with_post_process" always cleans up its transcript.
AppSettings with_binding_cleanup(AppSettings settings, bool post_process) {
  if (post_process) settings.cleanup_enabled = true;
  return settings;
}

void refuse(std::string_view code) { kActionsLog.warn("Not starting recording: {}", code); }

std::optional<orvana::CleanupPlan> build_cleanup_plan(const AppSettings& settings, DictationPorts& ports) {
  if (!settings.cleanup_enabled) return std::nullopt;
  auto config = ports.resolve_cleanup_config(settings);
  if (!config) return std::nullopt;
  orvana::CleanupPlan plan{.config = *config, .key = config->provider_id + ":" + config->model};
  plan.fallbacks = llm::fallback_llm_configs(*config);
  return plan;
}

orvana::CleanupPlan hosted_cleanup_plan(const AppSettings& settings, const orvana::HostedRequest& hosted) {
  llm::LlmConfig config;
  config.provider_id = "quorvel:cloud";
  config.api_key = hosted.token;
  config.timeout = clamp_cleanup_timeout(settings.cleanup_timeout_ms);
  return {.config = config, .key = config.provider_id, .hosted = hosted};
}

std::string elapsed(core::Clock::time_point since, core::Clock::time_point now) {
  return core::format_duration(now - since);
}

}  // namespace

void TranscribeAction::start(const core::AppHandle& app, std::string_view binding_id, std::string_view) const {
  const auto& clock = app.clock();
  const auto t0 = clock.now();
  kActionsLog.debug("TranscribeAction::start called for binding: {}", binding_id);
  auto ports = app.state<DictationPorts>();
  const AppSettings settings = with_binding_cleanup(ports->load_settings(), post_process_);
  auto orvana = app.state<orvana::OrvanaState>();
  const SpeechProviderId provider = settings.speech_provider;

  if (!settings::privacy_notice_accepted(settings) &&
      uses_remote_service(settings, settings.cleanup_enabled && provider == SpeechProviderId::Local
                                        ? ports->resolve_cleanup_config(settings)
                                        : std::nullopt)) {
    ports->show_error_notice("orvana.notice.consentRequired");
    ports->show_main_window();
    return refuse("consent_required");
  }

  auto target = ports->frontmost_application();
  if (target && target->pid == 0) target.reset();
  if (target) {
    target->captured_at = clock.now();
    kOrvanaLog.debug("Dictation target: {} ({}) elevated={}", target->name, target->bundle_id, target->elevated);
  }

  std::vector<std::string> glossary = default_vocabulary_terms(settings.custom_words);

  std::optional<orvana::HostedRequest> hosted;
  std::shared_ptr<const orvana::HostedSessionHold> hosted_hold;
  std::optional<orvana::CleanupPlan> cleanup;
  if (provider == SpeechProviderId::QuorvelCloud) {
    auto token = ports->account_token();
    if (!token || token->empty()) {
      ports->show_error_notice("orvana.notice.signInRequired");
      ports->show_main_window_and_navigate("account");
      return refuse("signin_required");
    }
    auto slot = std::make_shared<orvana::HostedSessionSlot>();
    hosted = orvana::HostedRequest{.token = *token, .idempotency_key = idempotency_key(), .slot = slot};
    // Held from here: a start that gives up releases the slot, and a session it reserved is finished.
    hosted_hold = std::make_shared<orvana::HostedSessionHold>(std::move(slot));
    if (settings.cleanup_enabled) cleanup = hosted_cleanup_plan(settings, *hosted);
  } else {
    cleanup = build_cleanup_plan(settings, *ports);
  }

  const std::uint64_t session_number = orvana->next_session_number();

  std::optional<std::string> speech_key;
  if (provider == SpeechProviderId::Soniox || provider == SpeechProviderId::GroqWhisper) {
    speech_key = ports->speech_provider_key(provider);
    if (!speech_key) {
      ports->show_error_notice("orvana.notice.missingSpeechKey");
      ports->show_main_window_and_navigate("settings:engine");
      return refuse("missing_api_key");
    }
  }
  if (provider == SpeechProviderId::Soniox || provider == SpeechProviderId::QuorvelCloud) {
    CloudStreamConfig stream{
        .provider = provider,
        .api_key = speech_key.value_or(""),
        .hosted = hosted,
        .language_hints = cloud_language_hints(settings.selected_language),
        .context_terms = glossary,
        .finalize_timeout = clamp_finalize_timeout(settings.cloud_finalize_timeout_ms),
        .speculative_cleanup = settings.speculative_cleanup ? cleanup : std::nullopt,
        .live_overlay = settings.overlay_style == OverlayStyle::Live,
        .cleanup_mode = settings.cleanup_mode,
        .chinese_script = settings.chinese_script,
    };
    if (!ports->start_cloud_stream(stream)) {
      ports->show_error_notice("orvana.notice.busy");
      return refuse("stream_busy");
    }
  }

  if (settings.prewarm_connections && settings.cleanup_enabled && provider != SpeechProviderId::QuorvelCloud) {
    if (auto config = ports->resolve_cleanup_config(settings)) ports->warm_cleanup_connection(*config);
  }

  orvana->store_session({
      .session_number = session_number,
      .started_at = t0,
      .started_at_unix_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count(),
      .target = target,
      .glossary = std::move(glossary),
      .hosted = hosted,
      .hosted_hold = std::move(hosted_hold),
      .cleanup = cleanup,
      .cleanup_mode = settings.cleanup_mode,
      .speech_provider = provider,
  });

  const auto kickoff_began = clock.now();
  if (provider == SpeechProviderId::Local) {
    ports->preload_vad(settings);
    if (!ports->local_model_ready()) {
      if (auto error = ports->missing_model_error(settings.selected_model)) {
        kActionsLog.warn("Not starting recording: no model can transcribe it ({})", *error);
        ports->discard_dictation_session();
        ports->show_error_notice("orvana.notice.noLocalModel");
        ports->show_main_window_and_navigate("models");
        return;
      }
    }
  }
  const auto tray_began = clock.now();
  ports->set_tray(TrayState::Recording, settings);

  const auto plan_began = clock.now();
  bool live_preview = false;
  if (settings.speech_provider == SpeechProviderId::Local) {
    live_preview = ports->model_supports_streaming(settings.selected_model).value_or(false);
  }
  const audio::VadMode mode = recorder_mode(settings, live_preview);
  // The model load starts a worker process and reads the model, which would slow the opening of
  // the microphone: it starts once the recording has been asked for, or here, before a live
  // preview, which waits for the model.
  const bool load_model = provider == SpeechProviderId::Local;
  if (live_preview) {
    if (load_model) ports->load_model_in_background(settings);
    ports->start_live_preview();
  }

  const auto overlay_began = clock.now();
  switch (settings.overlay_style) {
    case OverlayStyle::None:
      break;
    case OverlayStyle::Minimal:
      ports->set_overlay_state("recording", settings);
      break;
    case OverlayStyle::Live:
      ports->set_overlay_state(
          settings.speech_provider != SpeechProviderId::Local || live_preview ? "streaming" : "recording", settings);
      break;
  }
  const auto overlay_done = clock.now();
  kActionsLog.debug("start-path pre-recording steps: model_kickoff={} tray={} settings+stream_plan={} overlay={}",
                    elapsed(kickoff_began, tray_began), elapsed(tray_began, plan_began),
                    elapsed(plan_began, overlay_began), elapsed(overlay_began, overlay_done));
  kActionsLog.debug("Microphone mode - always_on: {}", settings.always_on_microphone);

  const auto recorder_began = clock.now();
  try {
    ports->start_recording(std::string(binding_id), mode, settings);
    kActionsLog.debug("Recording request accepted in {}; waiting for first microphone samples",
                      elapsed(recorder_began, clock.now()));
    ports->recording_started();
  } catch (const std::exception& failure) {
    const std::string text = failure.what();
    kActionsLog.debug("Failed to start recording: {}", text);
    ports->discard_dictation_session();
    ports->hide_overlay();
    ports->set_tray(TrayState::Idle, settings);
    ports->emit(audio::kRecordingErrorEvent, audio::recording_error_payload(text));
  }
  if (load_model && !live_preview) ports->load_model_in_background(settings);
  kActionsLog.debug("TranscribeAction::start completed in {}", elapsed(t0, clock.now()));
}

void TranscribeAction::stop(const core::AppHandle& app, std::string_view binding_id, std::string_view) const {
  kActionsLog.debug("TranscribeAction::stop called for binding: {}", binding_id);
  const auto stopped_at = app.clock().now();
  auto ports = app.state<DictationPorts>();
  ports->invalidate_readiness();

  AppSettings settings = with_binding_cleanup(ports->load_settings(), post_process_);
  ports->set_tray(TrayState::Transcribing, settings);

  bool stream_phase_sent = false;
  if (settings.overlay_style == OverlayStyle::Live && ports->live_stream_active()) {
    ports->emit_stream_phase_event(false);
    stream_phase_sent = true;
  } else {
    ports->set_overlay_state("transcribing", settings);
  }
  ports->remove_mute();

  if (settings.audio_feedback) ports->play_stop_sound(settings);

  const std::uint64_t cancel_generation = ports->cancel_generation();
  app.state<orvana::OrvanaState>()->pipeline_busy.store(true, std::memory_order_seq_cst);
  ports->spawn_pipeline({.settings = std::move(settings),
                         .binding_id = std::string(binding_id),
                         .stopped_at = stopped_at,
                         .cancel_generation = cancel_generation,
                         .stream_phase_sent = stream_phase_sent});
}

}  // namespace quorvel::actions::transcribe
