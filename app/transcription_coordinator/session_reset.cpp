#include "transcription_coordinator/session_reset.h"

#include "managers/transcription/manager/transcription_manager.h"
#include "orvana/state/orvana_state.h"
#include "transcription_coordinator/transcription_coordinator.h"

namespace quorvel::transcription_coordinator {

void reset_after_orvana_session(const core::AppHandle& app) {
  if (const auto orvana = app.try_state<orvana::OrvanaState>()) orvana->pipeline_busy.store(false);
  const auto shortcuts = app.state<DictationShortcuts>();
  shortcuts->recording_ended();
  shortcuts->release_cancel_shortcut();
  app.state<managers::transcription::TranscriptionManager>()->maybe_unload_immediately("orvana session");
  if (const auto coordinator = app.try_state<TranscriptionCoordinator>()) coordinator->send(PipelineDrained{});
}

}  // namespace quorvel::transcription_coordinator
