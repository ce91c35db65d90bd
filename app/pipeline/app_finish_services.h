#pragma once

// The finish pipeline's neighbours as the application has them: the registered recording
// manager's buffered stop and cancellation generation, the transcript routes, the transcription
// manager's live stream, the language-model clean-up of the session's plan, delivery through the
// registered workspace and paste facilities, notices on the overlay, the overlay and tray, the
// connection warm-up and the end-of-session reset.
//
//   install_finish_pipeline(app, {.routes = routes, .soniox = direct_client});
//   desktop_ports->set_finish(finish_stopped_dictation);   // each stop spawns it

#include <memory>

#include "core/app_handle.h"
#include "pipeline/finish_services.h"
#include "speech/soniox_client.h"
#include "speech/transcript_routes.h"

namespace quorvel::pipeline {

struct AppFinishOptions {
  // The routes' application, transcription manager, model table and keychain; their notices go
  // to the overlay when `show_notice` is unset.
  speech::TranscriptRoutes routes;
  // The direct Soniox endpoint warmed after a delivery; none: no Soniox warm-up.
  std::shared_ptr<speech::SonioxClient> soniox{};
};

// The AudioRecordingManager, the workspace and the paste facilities are looked up at each use;
// the DictationShortcuts and TranscriptionManager must be registered by the first end of session.
std::shared_ptr<FinishServices> make_app_finish_services(AppFinishOptions options);

// Registers the application's FinishServices and an empty StreamContextSlot (kept when present).
void install_finish_pipeline(AppFinishOptions options);

}  // namespace quorvel::pipeline
