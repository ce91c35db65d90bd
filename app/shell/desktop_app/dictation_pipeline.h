#pragma once

// The finish of a stopped dictation and the history replay on the application's services: the
// transcript routes over the registered transcription manager, model manager and keychain, the
// direct Soniox endpoint for the warm-up after a delivery and for the replay.
//
// Needs the TranscriptionManager, ModelManager, HistoryManager and Keychain registered.

#include "core/app_handle.h"
#include "shell/desktop_app/soniox_endpoints.h"

namespace quorvel::shell::desktop_app {

void install_dictation_pipeline(const core::AppHandle& app, const SonioxEndpoints& soniox);

// Opens the speech and clean-up providers' connections for the first dictation, as the settings
// allow; after install_dictation_pipeline.
void prewarm_dictation_connections(const core::AppHandle& app);

}  // namespace quorvel::shell::desktop_app
