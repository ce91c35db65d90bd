#include "shell/headless/headless_app.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "builder/onnx_engine_builder.h"
#include "core/app_handle.h"
#include "core/log.h"
#include "engine_supervisor/supervisor/engine_supervisor.h"
#include "quorvel/version.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "shell/app_folders.h"
#include "shell/headless/manager_services.h"
#include "shell/headless/run_headless_guarded.h"
#include "shell/portable_mode.h"
#include "shell/startup_values.h"

namespace quorvel::shell::headless {
namespace {

namespace fs = std::filesystem;
using managers::ModelManager;
using managers::transcription::TranscriptionManager;

constexpr core::log::Logger kLog{"quorvel_lib"};

std::function<fs::path()> folder_hook(ResolvedFolder folder) {
  return [folder = std::move(folder)] {
    if (!folder.path) throw std::runtime_error(folder.error);
    return *folder.path;
  };
}

// Resources live in `resources/` beside the folder of the executable.
fs::path resource_root() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("the executable's path is unknown: " + error.message());
  return executable.parent_path().parent_path();
}

core::AppHandle create_app() {
  core::AppHandle app = core::AppHandle::create({.info = {"Quorvel", kVersion, std::string(kAppIdentifier)},
                                                 .paths = {.app_data_dir = folder_hook(resolve_data_folder()),
                                                           .app_log_dir = folder_hook(resolve_log_folder()),
                                                           .resource_dir = resource_root}});
  return app;
}

// The same store as a desktop run: loads write back what they migrate, and a fresh install gets
// its defaults written.
void manage_settings(const core::AppHandle& app) {
  auto context = std::make_shared<settings::SettingsContext>();
  context->store_path = settings::settings_store_path(detect_portable_mode(), app.app_data_dir());
  context->keys =
      std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>());
  app.manage(context);
}

// Failures of the two managers stop the run, as they stop a desktop start.
[[nodiscard]] int stop(const std::string& message) {
  kLog.error("{}", message);
  std::cerr << message << '\n';
  return 1;
}

}  // namespace

int run_headless_app(const CliArgs& args) {
  core::AppHandle app = create_app();
  try {
    manage_settings(app);
  } catch (const std::exception& error) {
    return stop(std::string("Failed to initialize settings store: ") + error.what());
  }

  std::shared_ptr<ModelManager> models;
  try {
    managers::HubCacheEnvironment hub;
    hub.portable_folder = detect_portable_mode();
    hub.startup_hf_home = startup_hf_home().value_or(std::nullopt);
    models = ModelManager::create(app, {.hub = std::move(hub)});
  } catch (const std::exception& error) {
    return stop(std::string("Failed to initialize model manager: ") + error.what());
  }

  std::shared_ptr<engine_supervisor::SupervisorShared> supervisor;
  std::shared_ptr<TranscriptionManager> transcription;
  try {
    managers::transcription::TranscriptionManagerOptions options;
    options.start_supervisor = [&supervisor] {
      auto started = engine_supervisor::EngineSupervisor::start();
      supervisor = started.shared();
      return started;
    };
    options.engines = std::make_shared<onnx::OnnxEngineBuilder>();
    transcription = TranscriptionManager::create(app, models, std::move(options));
  } catch (const std::exception& error) {
    return stop(std::string("Failed to initialize transcription manager: ") + error.what());
  }
  transcription->log_compute_devices();
  app.manage(models);
  app.manage(transcription);

  ManagerServices services(app, models, transcription, supervisor);
  int status = kExitFailure;
  std::thread request([&] {
    status = run_headless_guarded(args, services, HeadlessIo{std::cout, std::cerr, app.clock()});
    std::fflush(stdout);
    app.main_loop().quit();
  });
  app.main_loop().run();
  request.join();

  transcription->shutdown();
  app.shutdown();
  return status;
}

}  // namespace quorvel::shell::headless
