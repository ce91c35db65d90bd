#pragma once

// The tray's "unload_model": "No model is currently loaded." when nothing is loaded; otherwise
// the unload is asked for and its outcome logged once the engine has answered (on the runtime).

#include "core/app_handle.h"
#include "core/runtime.h"

namespace quorvel::ui::tray_menu {

// The handle ends once the outcome is logged; an empty one when nothing was loaded.
core::JoinHandle<void> unload_model_from_tray(const core::AppHandle& app);

}  // namespace quorvel::ui::tray_menu
