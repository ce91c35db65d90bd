#include "shell/desktop_app/dictation_pipeline.h"

#include <memory>

#include "history_replay/history_replay.h"
#include "managers/history/history_manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/loading/model_records.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "pipeline/app_finish_services.h"
#include "platform/keychain/keychain.h"
#include "settings/settings_store.h"
#include "speech/transcript_routes.h"

namespace quorvel::shell::desktop_app {

void install_dictation_pipeline(const core::AppHandle& app, const SonioxEndpoints& soniox) {
  const speech::TranscriptRoutes routes{
      .app = app,
      .manager = app.state<managers::transcription::TranscriptionManager>(),
      .models = managers::transcription::model_records_of(app.state<managers::ModelManager>()),
      .keychain = app.state<platform::keychain::Keychain>(),
  };
  pipeline::install_finish_pipeline({.routes = routes, .soniox = soniox.direct});
  app.manage(std::make_shared<history_replay::HistoryReplayServices>(history_replay::HistoryReplayServices{
      .routes = routes, .history = app.state<managers::history::HistoryManager>(), .soniox = soniox.direct}));
}

void prewarm_dictation_connections(const core::AppHandle& app) {
  app.state<pipeline::FinishServices>()->prewarm_connections(settings::load_settings(app));
}

}  // namespace quorvel::shell::desktop_app
