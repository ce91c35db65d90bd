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
#include "shell/app_setup.h"
#include "shell/headless/manager_services.h"
#include "shell/headless/run_headless_guarded.h"
#include "shell/voiced_frames_finder.h"

namespace quorvel::shell::headless {
namespace {

using managers::ModelManager;
using managers::transcription::TranscriptionManager;

constexpr core::log::Logger kAppLog{"quorvel_lib"};

// Failures of the two managers stop the run, as they stop a desktop start.
[[nodiscard]] int stop(const std::string& message) {
  kAppLog.error("{}", message);
  std::cerr << message << '\n';
  return 1;
}

}  // namespace

int run_headless_app(const CliArgs& args) {
  core::AppHandle app = create_app_handle();
  try {
    manage_settings_store(app, nullptr);  // no secret store: keys stay in the file
  } catch (const std::exception& error) {
    return stop(std::string("Failed to initialize settings store: ") + error.what());
  }

  std::shared_ptr<ModelManager> models;
  try {
    models = ModelManager::create(app, model_manager_options());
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
    options.find_voiced_frames = voiced_frames_finder(app);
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
