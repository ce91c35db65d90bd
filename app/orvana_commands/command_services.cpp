#include "orvana_commands/command_services.h"

#include <memory>

#include "core/runtime.h"
#include "core/task.h"
#include "settings/settings_store.h"
#include "speech/connection_prewarm.h"
#include "speech/soniox_client.h"
#include "speech/soniox_endpoints.h"

namespace quorvel::orvana_commands {

namespace {

std::shared_ptr<speech::SonioxClient> direct_soniox(const core::AppHandle& app) {
  const auto endpoints = app.try_state<speech::SonioxEndpoints>();
  return endpoints ? endpoints->direct : nullptr;
}

core::Task<void> discard_then(core::AppHandle app, std::shared_ptr<speech::SonioxClient> client, bool warm) {
  co_await speech::discard_warm_soniox_connection(std::move(client));
  if (warm) rewarm(app);
}

void discard(const core::AppHandle& app, bool warm) {
  auto client = direct_soniox(app);
  if (!client) {
    if (warm) rewarm(app);
    return;
  }
  app.runtime().spawn(discard_then(app, std::move(client), warm));
}

}  // namespace

settings::EnvLookup settings_env(const core::AppHandle& app) {
  const auto store = app.try_state<settings::SettingsContext>();
  return store ? store->env : settings::process_environment();
}

void rewarm(const core::AppHandle& app) {
  // The decision reads keys, which may wait for a keyring that prompts: never on the caller's
  // (the main loop's) thread.
  app.runtime().spawn_blocking([app] { speech::prewarm_connections(app, settings_env(app)); });
}

void discard_warm_soniox(const core::AppHandle& app) { discard(app, false); }

void discard_warm_soniox_then_rewarm(const core::AppHandle& app) { discard(app, true); }

}  // namespace quorvel::orvana_commands
