#include "pipeline/session_discard.h"

#include "managers/transcription/manager/transcription_manager.h"
#include "orvana/state/orvana_state.h"
#include "pipeline/stream_context_slot.h"

namespace quorvel::pipeline {

void discard_dictation_session(const core::AppHandle& app) {
  if (const auto orvana = app.try_state<orvana::OrvanaState>()) orvana->take_session();
  if (const auto slot = app.try_state<StreamContextSlot>()) slot->discard();
  app.state<managers::transcription::TranscriptionManager>()->cancel_stream();
}

}  // namespace quorvel::pipeline
