#include "pipeline/app_finish_services.h"

#include <stdexcept>
#include <utility>

#include "audio/recording/audio_recording_manager.h"
#include "core/json_value.h"
#include "input/paste/paste_facilities.h"
#include "orvana/delivery/decide_injection_target.h"
#include "orvana/text/cloud_cleanup_job.h"
#include "orvana/text/llm_cleanup_job.h"
#include "pipeline/stream_context_slot.h"
#include "speech/connection_prewarm.h"
#include "transcription_coordinator/session_reset.h"

namespace quorvel::pipeline {

std::shared_ptr<FinishServices> make_app_finish_services(AppFinishOptions options) {
  const core::AppHandle app = options.routes.app;
  const FinishDisplay& display = options.display;
  if (!options.routes.show_notice || !display.show_overlay_state || !display.hide_overlay || !display.set_tray_idle) {
    throw std::invalid_argument("the finish pipeline needs its notice, overlay and tray display");
  }
  auto routes = std::make_shared<const speech::TranscriptRoutes>(options.routes);
  auto services = std::make_shared<FinishServices>(FinishServices{.app = app});

  services->stop_recording = [app](const std::string& binding, std::uint64_t generation,
                                    const settings::AppSettings& settings) {
    return app.state<audio::AudioRecordingManager>()->schedule_delayed_stop(binding, generation, settings);
  };
  services->cancel_generation = [app] { return app.state<audio::AudioRecordingManager>()->cancel_generation(); };
  services->route_transcript = [routes](settings::SpeechProviderId provider, std::vector<float> samples,
                                        std::vector<std::string> terms, settings::AppSettings settings) {
    return speech::route_transcript(routes, provider, std::move(samples), std::move(terms), std::move(settings));
  };
  services->finish_live_stream = [manager = routes->manager] { manager->cancel_stream(); };
  services->take_stream_context = [app]() -> std::shared_ptr<speech::SonioxDictationContext> {
    const auto slot = app.try_state<StreamContextSlot>();
    return slot ? slot->take() : nullptr;
  };
  services->cleanup_provider =
      [env = options.routes.env](const orvana::CleanupPlan& plan) -> std::shared_ptr<orvana::text::CleanupProvider> {
    if (plan.hosted) return std::make_shared<orvana::text::CloudCleanupJob>(*plan.hosted, plan.config.timeout, env);
    return std::make_shared<orvana::text::LlmCleanupJob>(plan.config, plan.fallbacks);
  };
  services->deliver = [app](const std::string& text, const std::optional<orvana::DictationTarget>& target,
                            bool auto_paste) { return orvana::decide_injection_target(app, text, target, auto_paste); };
  services->paste_chord_time = [app]() -> std::optional<core::Clock::time_point> {
    const auto facilities = app.try_state<input::PasteFacilities>();
    if (!facilities || !facilities->reliable) return std::nullopt;
    return facilities->reliable->paste_chord_time();
  };
  services->write_clipboard = [app](const std::string& text) -> std::optional<std::string> {
    if (!app.try_state<input::PasteFacilities>()) return std::string("the clipboard is not available");
    return input::write_clipboard_text(app, text);
  };
  services->show_notice = routes->show_notice;
  services->show_overlay_state = display.show_overlay_state;
  services->emit_polishing_phase = [app] {
    app.emit("stream-phase-event", core::json::Json{{"phase", "working"}, {"kind", "polishing"}});
  };
  services->hide_overlay = display.hide_overlay;
  services->set_tray_idle = display.set_tray_idle;
  services->prewarm_connections = [app, env = options.routes.env] { speech::prewarm_connections(app, env); };
  services->end_session = [app] { transcription_coordinator::reset_after_orvana_session(app); };
  return services;
}

void install_finish_pipeline(AppFinishOptions options) {
  const core::AppHandle app = options.routes.app;
  app.manage(make_app_finish_services(std::move(options)));
  app.manage(std::make_shared<StreamContextSlot>());
}

}  // namespace quorvel::pipeline
