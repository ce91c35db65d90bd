#pragma once

// What the commands of this module start besides their own work: the connection warm-up of the
// current settings and the close of the Soniox socket parked with the user's own key. Both run
// detached on the application's runtime; the commands return at once.

#include "core/app_handle.h"
#include "settings/preferred_language.h"

namespace quorvel::orvana_commands {

// The environment the settings store reads keys from (the process's, or a test's).
settings::EnvLookup settings_env(const core::AppHandle& app);

// speech::prewarm_connections for the current settings and keys.
void rewarm(const core::AppHandle& app);

// Closes the socket parked in the direct Soniox endpoint's warm slot, if any (never the cloud
// relay's). A dictation that took it first leaves the slot empty for the close.
void discard_warm_soniox(const core::AppHandle& app);

// The close, then the warm-up once the close is done, so that the close never hits the socket
// the new warm-up parks.
void discard_warm_soniox_then_rewarm(const core::AppHandle& app);

}  // namespace quorvel::orvana_commands
