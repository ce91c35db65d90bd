#pragma once

// The long-lived services of the desktop application, created and registered once, in this
// order: model manager, transcription manager, recording manager, history manager (then the
// four registered), the tray synchronisation state, the locally kept usage and session records,
// the pipeline state, the dictation finish and history replay, the signal listener, the tray icon
// with its menu, the login item, the recording overlay, the purge of old failed recordings and
// the connection warm-up.
//
// A required service that cannot start throws StartupFailure with the text the user sees
// ("Failed to initialize model manager: …"); the optional ones log and start-up goes on.

#include "core/app_handle.h"
#include "speech/soniox_endpoints.h"

namespace quorvel::shell::desktop_app {

// Main thread, with the desktop, the settings store and the main window in place.
void init_core_services(const core::AppHandle& app, const speech::SonioxEndpoints& soniox);

}  // namespace quorvel::shell::desktop_app
