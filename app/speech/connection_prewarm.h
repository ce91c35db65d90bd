#pragma once

// Opening the connections of the providers the settings select ahead of the next dictation, once
// the user has accepted the data notice: a Soniox socket parked in the direct endpoint's warm
// slot, a pooled connection to the cloud service (its health check, no credentials) or to the
// clean-up provider. Called at start-up, after each dictation and after the settings, keys,
// consent or account it depends on change; each call decides anew from the current settings.
//
//   prewarm_connections(app);   // returns at once; the warm-ups run detached

#include <chrono>
#include <optional>

#include "core/app_handle.h"
#include "core/runtime.h"
#include "core/task.h"
#include "settings/preferred_language.h"

namespace quorvel::speech {

inline constexpr std::chrono::milliseconds kHealthCheckTimeLimit{5000};

// GET {api base}/v1/health without credentials; the reply and any failure are dropped.
core::Task<void> check_cloud_health(settings::EnvLookup env);

// Uses the registered settings store and Keychain (without either nothing is warmed) and
// SonioxEndpoints (none: no Soniox warm-up). Starts, as detached tasks, nothing unless the
// `prewarm_connections` setting is on and the data notice is accepted; then for the speech
// provider soniox with a key the Soniox socket; for quorvel_cloud with a stored account token
// the health check only; for every provider but quorvel_cloud, with clean-up enabled and
// resolvable, the clean-up provider's warm-up. Logs what it started in one debug line
// ("Connection warm-ups started: soniox, clean-up", or "... none"). Returns the tasks it started;
// callers drop them (the Soniox one runs until its socket is taken or expires).
struct StartedWarmups {
  std::optional<core::JoinHandle<void>> soniox;
  std::optional<core::JoinHandle<void>> cloud_health;
  std::optional<core::JoinHandle<void>> cleanup;
};
StartedWarmups prewarm_connections(
    const core::AppHandle& app, const settings::EnvLookup& env = settings::process_environment());

}  // namespace quorvel::speech
