#pragma once

// Deleting a downloaded model: its files in the models folder and, for a hub model, its entry in
// the hub cache; then the table is brought up to date and "model-deleted" is emitted.
//
//   if (auto failed = delete_model(app, "small")) report(*failed);

#include <optional>
#include <string>

#include "core/app_handle.h"

namespace quorvel::managers {

// Unknown ids and models whose download runs are refused before anything is touched. The
// selected model is unloaded before its files are removed and the selection is cleared only
// once they are gone. A removal failure gives the file system's text, leaves the table as it
// was and emits nothing. Needs the shared ModelManager and TranscriptionManager; blocks.
std::optional<std::string> delete_model(const core::AppHandle& app, const std::string& model_id);

}  // namespace quorvel::managers
