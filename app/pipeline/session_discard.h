#pragma once

// Throwing away the session of a dictation whose start could not complete: the session leaves
// OrvanaState (a hosted session it reserved is finished as the record goes), the speculative
// clean-up of its cloud stream is aborted and the transcription manager's live stream ends. Safe when no session is stored; the TranscriptionManager must be
// registered (its absence stops the program).
//
//   discard_dictation_session(app);

#include "core/app_handle.h"

namespace quorvel::pipeline {

void discard_dictation_session(const core::AppHandle& app);

}  // namespace quorvel::pipeline
