#include "shell/app_setup.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/startup_values.h"
#include "quorvel/version.h"
#include "settings/provider_keys.h"
#include "settings/settings_store.h"
#include "shell/app_folders.h"
#include "shell/portable_mode.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;

std::function<fs::path()> folder_hook(ResolvedFolder folder) {
  return [folder = std::move(folder)] {
    if (!folder.path) throw std::runtime_error(folder.error);
    return *folder.path;
  };
}

// Resources live in `resources/` beside the folder of the executable (<build>/bin/..).
fs::path resource_root() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("the executable's path is unknown: " + error.message());
  return executable.parent_path().parent_path() / "resources";
}

}  // namespace

core::AppHandle create_app_handle(std::shared_ptr<core::MainLoop> main_loop) {
  return core::AppHandle::create({.info = {"Quorvel", kVersion, std::string(kAppIdentifier)},
                                  .main_loop = std::move(main_loop),
                                  .paths = {.app_data_dir = folder_hook(resolve_data_folder()),
                                            .app_log_dir = folder_hook(resolve_log_folder()),
                                            .resource_dir = resource_root}});
}

void manage_settings_store(const core::AppHandle& app, std::shared_ptr<settings::SecretStore> secrets) {
  auto context = std::make_shared<settings::SettingsContext>();
  context->store_path = settings::settings_store_path(detect_portable_mode(), app.app_data_dir());
  context->keys = std::make_shared<settings::ProviderKeyVault>(std::move(secrets));
  app.manage(context);
}

managers::ModelManagerOptions model_manager_options() {
  managers::HubCacheEnvironment hub;
  hub.portable_folder = detect_portable_mode();
  hub.startup_hf_home = core::startup_hf_home().value_or(std::nullopt);
  return {.hub = std::move(hub)};
}

}  // namespace quorvel::shell
