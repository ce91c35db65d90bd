#pragma once

// The finish of a stopped dictation and the history replay on the application's services: the
// transcript routes over the registered transcription manager, model manager and keychain, and
// the direct Soniox endpoint for the replay.
//
// Needs the TranscriptionManager, ModelManager, HistoryManager and Keychain registered.

#include "core/app_handle.h"
#include "speech/soniox_endpoints.h"

namespace quorvel::shell::desktop_app {

void install_dictation_pipeline(const core::AppHandle& app, const speech::SonioxEndpoints& soniox);

}  // namespace quorvel::shell::desktop_app
