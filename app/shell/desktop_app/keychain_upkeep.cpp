#include "shell/desktop_app/keychain_upkeep.h"

#include <string_view>
#include <thread>

#include "cloud/keychain_secret_store.h"
#include "cloud/secrets.h"
#include "core/runtime.h"
#include "orvana/text/llm/llm_presets.h"
#include "platform/keychain/secret_service_watch.h"
#include "settings/settings_store.h"
#include "shell/app_setup.h"

namespace quorvel::shell::desktop_app {

namespace {

// The secrets read by id: the account token, the speech providers' keys and the clean-up
// presets' keys. The settings' own provider keys are read by a settings load.
void read_secrets(const core::AppHandle& app) {
  const auto keychain = app.try_state<platform::keychain::Keychain>();
  if (!keychain) return;
  cloud::read_secret(*keychain, cloud::kAccountSecretId);
  for (std::string_view id : {"soniox", "groq"}) cloud::read_secret(*keychain, id);
  for (const auto& preset : orvana::text::llm::llm_presets()) cloud::read_secret(*keychain, preset.id);
  settings::load_settings(app);
}

void read_in_background(const core::AppHandle& app) {
  app.runtime().spawn_blocking([app] { read_secrets(app); });
}

}  // namespace

void manage_desktop_keychain(const core::AppHandle& app, DesktopKeychain keychain) {
  app.manage<platform::keychain::Keychain>(keychain.cache);
  app.manage(std::make_shared<DesktopKeychain>(keychain));
  manage_settings_store(app, std::make_shared<cloud::KeychainSecretStore>(keychain.cache));
  // The main thread hands its settings' key calls to the blocking pool: a keyring that prompts
  // for its password would otherwise freeze the windows.
  app.state<settings::SettingsContext>()->defer_key_calls = [app, main = std::this_thread::get_id()](
                                                                std::function<void()> calls) {
    if (std::this_thread::get_id() != main) return false;
    app.runtime().spawn_blocking(std::move(calls));
    return true;
  };
  read_in_background(app);
}

void watch_desktop_keychain(const core::AppHandle& app) {
  auto watch = platform::keychain::SecretServiceWatch::start([app] {
    const auto keychain = app.try_state<DesktopKeychain>();
    const auto context = app.try_state<settings::SettingsContext>();
    if (!keychain || !context) return;
    keychain->service->recheck_reachability();
    keychain->cache->keyring_changed();
    context->keys->keyring_changed();
    read_in_background(app);
  });
  if (watch) app.manage(std::shared_ptr<platform::keychain::SecretServiceWatch>(std::move(watch)));
}

}  // namespace quorvel::shell::desktop_app
