#include "shell/desktop_app/dictation_pipeline.h"

#include <memory>
#include <string>
#include <string_view>

#include "history_replay/history_replay.h"
#include "managers/history/history_manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/loading/model_records.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "pipeline/app_finish_services.h"
#include "platform/keychain/keychain.h"
#include "speech/transcript_routes.h"
#include "ui/overlay/overlay_display.h"
#include "ui/overlay/show_notice.h"
#include "ui/tray/tray_sync.h"

namespace quorvel::shell::desktop_app {
namespace {

pipeline::FinishDisplay finish_display(const core::AppHandle& app) {
  return {
      .show_overlay_state = [app](std::string_view state) { ui::overlay::show_recording_overlay(app, std::string(state)); },
      .hide_overlay = [app] { ui::overlay::hide_recording_overlay(app); },
      .set_tray_idle = [app] { ui::tray::set_tray_icon_state(app, ui::tray::TrayIconState::Idle); },
  };
}

}  // namespace

void install_dictation_pipeline(const core::AppHandle& app, const speech::SonioxEndpoints& soniox) {
  // A dictation and a history replay take the same routes, and their fallbacks say so alike.
  const speech::TranscriptRoutes routes{
      .app = app,
      .manager = app.state<managers::transcription::TranscriptionManager>(),
      .models = managers::transcription::model_records_of(app.state<managers::ModelManager>()),
      .keychain = app.state<platform::keychain::Keychain>(),
      .show_notice =
          [app](const events::OverlayNotice& notice) {
            ui::overlay::show_notice(app, notice.kind, notice.key, notice.detail);
          },
  };
  pipeline::install_finish_pipeline({.routes = routes, .display = finish_display(app)});
  app.manage(std::make_shared<history_replay::HistoryReplayServices>(history_replay::HistoryReplayServices{
      .routes = routes,
      .history = app.state<managers::history::HistoryManager>(),
      .soniox = soniox.direct,
      .cloud_relay = soniox.relay}));
}

}  // namespace quorvel::shell::desktop_app
