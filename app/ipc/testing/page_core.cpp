#include "ipc/testing/page_core.h"

#include "cloud/keychain_secret_store.h"
#include "commands/all_commands.h"
#include "core/clock.h"
#include "core/events.h"
#include "engine_supervisor/supervisor/engine_supervisor.h"
#include "ipc/shell_plugins.h"
#include "managers/history/history_manager.h"
#include "managers/history/history_settings.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "orvana/usage/local_records.h"
#include "platform/keychain/in_memory_keychain.h"
#include "quorvel/version.h"
#include "settings/settings_store.h"
#include "speech/soniox_endpoints.h"

namespace quorvel::ipc::testing {

namespace {

core::AppHandle create_app(const PageCoreOptions& options) {
  auto data_dir = options.data_dir;
  core::PathHooks paths{.app_data_dir = [data_dir] { return data_dir; }};
  if (options.resource_dir) paths.resource_dir = [dir = *options.resource_dir] { return dir; };
  return core::AppHandle::create(
      {.info = {"Quorvel", kVersion, "app.quorvel.desktop"}, .main_loop = options.main_loop, .paths = std::move(paths)});
}

}  // namespace

PageCore::PageCore(PageCoreOptions options) : app_(create_app(options)) {
  // One keychain for the provider keys, the account token and the settings' secrets, as at start-up.
  auto keychain = std::make_shared<platform::keychain::InMemoryKeychain>();
  app_.manage<platform::keychain::Keychain>(keychain);
  auto context = std::make_shared<settings::SettingsContext>();
  context->store_path = settings::settings_store_path(std::nullopt, options.data_dir);
  context->keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<cloud::KeychainSecretStore>(keychain));
  app_.manage(context);
  // The catalogue's models over the data folder's models folder and a model hub cache of its own.
  managers::ModelManagerOptions models;
  models.hub.env = [hub = options.data_dir / "hub"](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HF_HOME") return hub.string();
    return std::nullopt;
  };
  auto model_manager = managers::ModelManager::create(app_, std::move(models));
  app_.manage(model_manager);
  if (options.worker_program) {
    managers::transcription::TranscriptionManagerOptions transcription;
    transcription.start_supervisor = [program = *options.worker_program] {
      engine_supervisor::SupervisorConfig config;
      config.launch.program = program;
      return engine_supervisor::EngineSupervisor::start(std::move(config));
    };
    app_.manage(managers::transcription::TranscriptionManager::create(app_, model_manager, std::move(transcription)));
  }
  if (options.soniox_url) {
    speech::SonioxEndpoints endpoints = speech::make_soniox_endpoints(app_);
    endpoints.direct = speech::new_soniox_client(*options.soniox_url, endpoints.direct->socket_options(), app_.clock_ptr());
    app_.manage(std::make_shared<speech::SonioxEndpoints>(std::move(endpoints)));
  }
  // The history database and recordings folder of the data folder.
  app_.manage(managers::history::HistoryManager::create(app_, managers::history::store_settings_loader(*context)));
  // The usage counters and session metrics of the data folder.
  orvana::manage_local_records(app_, options.data_dir);
  if (options.opener) app_.manage<commands::PathOpener>(options.opener);

  auto plugins = std::make_shared<core::CommandRegistry>();
  const settings::EnvLookup env = context->env;
  ShellPluginServices services;
  services.locale = [env] { return settings::preferred_locale(env); };
  services.ask = std::move(options.ask);
  register_shell_plugins(*plugins, std::move(services));
  ipc_ = std::make_unique<PageIpc>(PageIpcOptions{.app = app_,
                                                  .dispatcher = commands::make_command_dispatcher(),
                                                  .plugins = std::move(plugins),
                                                  .local_origins = std::move(options.local_origins),
                                                  .post = std::move(options.post)});
}

PageCore::~PageCore() {
  app_.events().flush();
  ipc_.reset();
  app_.shutdown();
  settings::flush_settings_store();
}

void PageCore::receive(const std::string& window, std::string_view origin, std::string_view text) {
  std::lock_guard lock(receiving_);
  ipc_->receive(window, origin, text);
}

std::filesystem::path PageCore::settings_store_path() const {
  return app_.state<settings::SettingsContext>()->store_path;
}

}  // namespace quorvel::ipc::testing
