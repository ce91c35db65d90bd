#pragma once

// Switching the active model: the selection is saved and the model loaded, one switch at a time.
// Shared by the `set_active_model` command and the tray's model menu.
//
//   if (auto failed = switch_active_model(app, "small")) show(*failed);

#include <optional>
#include <string>

#include "core/app_handle.h"

namespace quorvel::managers {

// Saves `model_id` as the selection (and onboarding as completed), then loads it, unless the
// unload setting is "immediately", which only announces the selection. A failed load puts the
// previous selection and onboarding flag back. The error text, when the switch fails. Needs the
// shared ModelManager and TranscriptionManager; blocks for the whole load.
std::optional<std::string> switch_active_model(const core::AppHandle& app, const std::string& model_id);

}  // namespace quorvel::managers
