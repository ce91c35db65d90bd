#pragma once

// The updater the main window's page drives, set up from the build's update source.

#include <memory>

#include "context/app_context.h"
#include "core/app_handle.h"
#include "core/json_value.h"
#include "updater/updater.h"

namespace quorvel::shell::desktop_app {

// The update host and release key this build was configured with (both empty when none).
context::UpdaterOptions build_update_source();

// The updater for the shell configuration's updater settings ({"endpoints", "pubkey", ...}),
// replacing this program's file and downloading into the data folder's `updates`; none when the
// settings carry no release key, so the build checks for no updates.
std::shared_ptr<updater::Updater> make_app_updater(const core::AppHandle& app, const core::json::Json& settings);

}  // namespace quorvel::shell::desktop_app
