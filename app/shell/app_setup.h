#pragma once

// What every run of the application sets up first, headless or desktop: the handle with its
// folders (data, logs, the resources beside the executable) and the settings store.

#include <memory>

#include "core/app_handle.h"
#include "core/main_loop.h"
#include "managers/model/model_manager.h"
#include "settings/secret_store.h"

namespace quorvel::shell {

// The folder hooks fail with the reason when a folder cannot be named. Without a main loop the
// handle gets a plain one.
core::AppHandle create_app_handle(std::shared_ptr<core::MainLoop> main_loop = {});

// Manages the SettingsContext of the store file in the data folder (portable or not), with the
// provider keys kept in `secrets`, or left in the file without one (a run with no secret store
// that outlives it). Throws when the data folder cannot be named.
void manage_settings_store(const core::AppHandle& app, std::shared_ptr<settings::SecretStore> secrets);

// The model manager's options for this process: the hub cache as found at start (the start-up
// HF_HOME and the portable folder).
managers::ModelManagerOptions model_manager_options();

}  // namespace quorvel::shell
