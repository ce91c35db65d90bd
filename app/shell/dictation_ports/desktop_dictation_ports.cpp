#include "shell/dictation_ports/desktop_dictation_ports.h"

#include <thread>
#include <utility>

#include "actions/actions_log.h"
#include "audio/recording/audio_recording_manager.h"
#include "audio/sounds/feedback_sounds.h"
#include "audio/sounds/sound_file_choice.h"
#include "bindings/binding_builder.h"
#include "cloud/secrets.h"
#include "core/json_value.h"
#include "events/event_emitters.h"
#include "managers/transcription/loading/model_path.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "orvana/state/orvana_state.h"
#include "orvana/text/llm/llm_warmup.h"
#include "pipeline/finish_services.h"
#include "pipeline/session_discard.h"
#include "pipeline/stream_context_slot.h"
#include "settings/settings_store.h"
#include "shortcut/dictation_shortcuts.h"
#include "speech/hosted_reservation.h"
#include "speech/soniox_events.h"
#include "speech/soniox_stream_start.h"
#include "transcription_coordinator/session_reset.h"
#include "ui/main_window/show_main_window.h"
#include "ui/overlay/overlay_display.h"
#include "ui/overlay/show_notice.h"
#include "ui/tray/tray_sync.h"
#include "wayland/wayland_desktop.h"
#include "x11/x11_frontmost_window.h"

namespace quorvel::shell::dictation_ports {

using actions::transcribe::CloudStreamConfig;
using actions::transcribe::PipelineContext;
using actions::transcribe::TrayState;
namespace {

namespace mt = managers::transcription;
using settings::SpeechProviderId;

DetachedLauncher detached_thread() {
  return [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
}

// The Wayland session's focused window where the compositor tells it, else the X11 display's.
std::function<std::optional<orvana::DictationTarget>()> session_frontmost(const core::AppHandle& app) {
  return [app]() -> std::optional<orvana::DictationTarget> {
    if (const auto wayland = app.try_state<platform::wayland::WaylandDesktop>()) return wayland_frontmost_target(*wayland);
    return x11_frontmost_target("");
  };
}

// Without a finish pipeline: the recording ends and is dropped with its session, and the
// pipeline ends, so the coordinator never waits for a drain that would not come.
void drop_dictation(const core::AppHandle& app, const PipelineContext& context) {
  actions::kActionsLog.warn("No dictation pipeline is installed; the recording of {} is dropped", context.binding_id);
  app.state<audio::AudioRecordingManager>()->schedule_delayed_stop(context.binding_id, context.cancel_generation,
                                                                  context.settings);
  pipeline::discard_dictation_session(app);
  ui::overlay::hide_recording_overlay(app);
  ui::tray::set_tray_icon_state(app, ui::tray::TrayIconState::Idle, context.settings);
  transcription_coordinator::reset_after_orvana_session(app);
}

}  // namespace

std::optional<orvana::DictationTarget> x11_frontmost_target(const std::string& display_name) {
  const auto front = platform::x11::frontmost_application(display_name);
  if (!front) return std::nullopt;
  const std::int32_t id = platform::x11::application_id(*front);
  if (id == 0) return std::nullopt;
  return orvana::DictationTarget{.name = front->instance_name, .bundle_id = front->window_class, .pid = id};
}

std::optional<orvana::DictationTarget> wayland_frontmost_target(const platform::wayland::WaylandDesktop& desktop) {
  const auto front = desktop.focused();
  if (!front) return std::nullopt;
  return orvana::DictationTarget{.name = front->app_id, .bundle_id = front->app_id, .pid = front->id};
}

DesktopDictationPorts::DesktopDictationPorts(core::AppHandle app, DesktopDictationServices services)
    : app_(std::move(app)), services_(std::move(services)) {
  if (!services_.frontmost) services_.frontmost = session_frontmost(app_);
  if (!services_.launch_detached) services_.launch_detached = detached_thread();
}

void DesktopDictationPorts::set_finish(FinishDictation finish) {
  std::lock_guard lock(finish_mutex_);
  services_.finish = std::move(finish);
}

settings::AppSettings DesktopDictationPorts::load_settings() { return settings::load_settings(app_); }

std::optional<orvana::text::llm::LlmConfig> DesktopDictationPorts::resolve_cleanup_config(
    const settings::AppSettings& s) {
  return orvana::text::llm::resolve_llm_config(s, *services_.keychain, services_.env);
}

std::optional<orvana::DictationTarget> DesktopDictationPorts::frontmost_application() { return services_.frontmost(); }

std::optional<std::string> DesktopDictationPorts::account_token() {
  return cloud::read_account_token(*services_.keychain);
}

std::optional<std::string> DesktopDictationPorts::speech_provider_key(SpeechProviderId provider) {
  if (provider == SpeechProviderId::GroqWhisper) {
    return cloud::read_api_key(*services_.keychain, "groq", "GROQ_API_KEY", services_.env);
  }
  return cloud::read_api_key(*services_.keychain, "soniox", "SONIOX_API_KEY", services_.env);
}

void DesktopDictationPorts::show_error_notice(std::string_view key) {
  ui::overlay::show_notice(app_, "error", key, std::nullopt);
}

void DesktopDictationPorts::show_main_window() { ui::main_window::show_main_window(app_); }

void DesktopDictationPorts::show_main_window_and_navigate(std::string_view route) {
  ui::main_window::show_main_window(app_);
  if (!events::emit_navigate(app_, route)) actions::kActionsLog.error("Failed to emit navigate event: {}", route);
}

bool DesktopDictationPorts::start_cloud_stream(const CloudStreamConfig& config) {
  auto events = std::make_shared<speech::SonioxDictationContext>(app_);
  events->show_live_text = config.live_overlay;
  events->cleanup_terms = config.context_terms;
  events->cleanup_mode = config.cleanup_mode;
  events->chinese_script = config.chinese_script;
  // Clean-up at the provider's endpoints, through the provider the finish uses for this plan.
  const auto finish = app_.try_state<pipeline::FinishServices>();
  if (config.speculative_cleanup && finish && finish->cleanup_provider) {
    events->cleanup_provider = finish->cleanup_provider(*config.speculative_cleanup);
    if (events->cleanup_provider) events->speculative = std::make_shared<orvana::text::SpeculativeState>();
  }

  speech::SonioxStreamParams params;
  params.language_hints = config.language_hints;
  params.context_terms = config.context_terms;
  params.finalize_timeout = config.finalize_timeout;
  if (config.hosted) {
    params.client = services_.cloud_relay;
    params.credential = config.hosted->token;
    params.hosted = speech::hosted_reservation(app_.runtime(), *config.hosted, services_.env);
  } else {
    params.client = services_.soniox;
    params.credential = config.api_key;
  }
  auto feeder = speech::start_soniox_stream(app_.runtime(), std::move(params),
                                            [events](speech::SonioxEvent event) {
                                              speech::handle_soniox_event(*events, std::move(event));
                                            });
  if (!app_.state<mt::TranscriptionManager>()->start_cloud_stream(std::move(feeder))) return false;
  // The finish takes the live text, the first-text time and the speculative runs from here.
  if (const auto slot = app_.try_state<pipeline::StreamContextSlot>()) slot->store(std::move(events));
  return true;
}

void DesktopDictationPorts::warm_cleanup_connection(const orvana::text::llm::LlmConfig& config) {
  app_.runtime().spawn(orvana::text::llm::warm_llm_connection(config));
}

void DesktopDictationPorts::load_model_in_background(const settings::AppSettings& settings) {
  app_.state<mt::TranscriptionManager>()->load_model_in_background(settings);
}

void DesktopDictationPorts::preload_vad(const settings::AppSettings& settings) {
  app_.state<audio::AudioRecordingManager>()->preload_vad(settings);
}

bool DesktopDictationPorts::local_model_ready() {
  auto transcription = app_.state<mt::TranscriptionManager>();
  if (transcription->current_model()) return true;
  return transcription->lock_engine()->engine.has_value();
}

std::optional<std::string> DesktopDictationPorts::missing_model_error(std::string_view model_id) {
  auto path = mt::resolve_model_path(*services_.models, model_id);
  if (path) return std::nullopt;
  return path.error();
}

std::optional<bool> DesktopDictationPorts::model_supports_streaming(std::string_view model_id) {
  const auto model = services_.models->get_model_info(model_id);
  if (!model) return std::nullopt;
  return model->supports_streaming;
}

void DesktopDictationPorts::start_live_preview() { app_.state<mt::TranscriptionManager>()->start_stream(); }

void DesktopDictationPorts::discard_dictation_session() { pipeline::discard_dictation_session(app_); }

bool DesktopDictationPorts::live_stream_active() {
  return app_.state<mt::TranscriptionManager>()->live_stream_active();
}

void DesktopDictationPorts::set_tray(TrayState state, const settings::AppSettings& settings) {
  ui::tray::set_tray_icon_state(app_, static_cast<ui::tray::TrayIconState>(state), settings);
}

void DesktopDictationPorts::set_overlay_state(std::string_view state, const settings::AppSettings& settings) {
  ui::overlay::show_recording_overlay(app_, std::string(state), settings);
}

void DesktopDictationPorts::hide_overlay() { ui::overlay::hide_recording_overlay(app_); }

void DesktopDictationPorts::emit_stream_phase_event(bool polishing) {
  const bindings::StreamPhaseEvent event{
      .phase = bindings::StreamPhase::Working,
      .kind = polishing ? bindings::StreamWorkKind::Polishing : bindings::StreamWorkKind::Transcribing};
  if (!bindings::emit_typed_event(app_, event)) actions::kActionsLog.error("Failed to emit stream-phase-event");
}

void DesktopDictationPorts::emit(std::string_view event, core::json::Json payload) {
  if (!app_.emit(std::string(event), std::move(payload))) actions::kActionsLog.error("Failed to emit {}", event);
}

void DesktopDictationPorts::start_recording(const std::string& binding_id, audio::VadMode mode,
                                            const settings::AppSettings& settings) {
  auto recording = app_.state<audio::AudioRecordingManager>();
  auto started = recording->try_start_recording(binding_id, mode, settings);
  auto readiness = std::make_shared<audio::ReadinessReceiver>(std::move(started.readiness));
  services_.launch_detached([recording, readiness, generation = started.generation, settings] {
    recording->wait_for_microphone_ready(std::move(*readiness), generation, settings);
  });
}

void DesktopDictationPorts::recording_started() { shortcut::dictation_shortcuts_started(app_); }

void DesktopDictationPorts::invalidate_readiness() {
  app_.state<audio::AudioRecordingManager>()->invalidate_readiness();
}

void DesktopDictationPorts::remove_mute() { app_.state<audio::AudioRecordingManager>()->remove_mute(); }

void DesktopDictationPorts::play_stop_sound(const settings::AppSettings& settings) {
  auto sound = audio::play_feedback_for(app_, settings.sound_theme, audio::SoundKind::Stop);
  if (!sound) return;
  services_.launch_detached([app = app_, file = std::move(*sound)] { audio::play_sound_file(app, file); });
}

std::uint64_t DesktopDictationPorts::cancel_generation() {
  return app_.state<audio::AudioRecordingManager>()->cancel_generation();
}

void DesktopDictationPorts::spawn_pipeline(PipelineContext context) {
  FinishDictation finish;
  {
    std::lock_guard lock(finish_mutex_);
    finish = services_.finish;
  }
  if (finish) {
    app_.runtime().spawn(finish(app_, std::move(context)));
    return;
  }
  app_.runtime().spawn_blocking([app = app_, context = std::move(context)] { drop_dictation(app, context); });
}

}  // namespace quorvel::shell::dictation_ports
