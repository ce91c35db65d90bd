#pragma once

// The finish pipeline's neighbours as the application has them: the registered recording
// manager's buffered stop and cancellation generation, the transcript routes, the transcription
// manager's live stream, the language-model clean-up of the session's plan, delivery through the
// registered workspace and paste facilities, the display the start-up wires in (notices, the
// overlay and the tray), the connection warm-up (speech::prewarm_connections) and the
// end-of-session reset.
//
//   install_finish_pipeline({.routes = routes, .display = display});
//   desktop_ports->set_finish(finish_stopped_dictation);   // each stop spawns it

#include <functional>
#include <memory>
#include <string_view>

#include "core/app_handle.h"
#include "pipeline/finish_services.h"
#include "speech/transcript_routes.h"

namespace quorvel::pipeline {

// Where the finish shows itself: the recording overlay's state and the tray icon.
struct FinishDisplay {
  std::function<void(std::string_view state)> show_overlay_state;
  std::function<void()> hide_overlay;
  std::function<void()> set_tray_idle;
};

struct AppFinishOptions {
  // The routes' application, transcription manager, model table, keychain and `show_notice`.
  speech::TranscriptRoutes routes;
  FinishDisplay display;
};

// The AudioRecordingManager, the workspace and the paste facilities are looked up at each use;
// the DictationShortcuts and TranscriptionManager must be registered by the first end of session.
// Throws std::invalid_argument when `routes.show_notice` or a member of `display` is unset.
std::shared_ptr<FinishServices> make_app_finish_services(AppFinishOptions options);

// Registers the application's FinishServices and an empty StreamContextSlot (kept when present).
void install_finish_pipeline(AppFinishOptions options);

}  // namespace quorvel::pipeline
