#pragma once

// Turns the downloaded archive of a folder model into its folder in the models folder: unpacked
// into "<filename>.extracting", a single top folder flattened, then moved into place. An older
// copy is moved aside first and deleted only once the new folder is in place.

#include <filesystem>
#include <optional>
#include <string>

#include "managers/model/download/download_events.h"

namespace quorvel::managers {

class ModelManager;

// Emits "model-extraction-started", then "model-extraction-completed" or, on every failure,
// "model-extraction-failed" {model_id, error}. An unpack failure deletes the archive and the
// temporary folder ("Failed to extract archive: ..."); other failures keep the archive. The id
// is in the manager's `extracting_models` while this runs. Gives the error text, or nullopt.
std::optional<std::string> extract_model_archive(ModelManager& manager, const DownloadEvents& events,
                                                 const std::string& filename,
                                                 const std::filesystem::path& archive);

}  // namespace quorvel::managers
