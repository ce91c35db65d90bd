#pragma once

// The download of a catalog model's one hub file: up to four attempts through our hub client
// (4 streams, then 1, 1, 1; back-off 2, 4 and 8 s; an attempt whose data stops for more than
// 60 s is abandoned), then the catalog's mirrors through the resumable transfer. A hub file
// stays in the hub cache; a mirror file goes to the models folder.

#include <memory>
#include <optional>
#include <string>

#include "catalog/model_info.h"
#include "core/task.h"

namespace quorvel::managers {

class ModelManager;

// Success (nullopt) also when cancelled, or when the file is already present (then
// "model-download-complete" is emitted at once). Gives the error text otherwise.
core::Task<std::optional<std::string>> download_from_hub(std::shared_ptr<ModelManager> manager,
                                                         catalog::ModelInfo model, catalog::HuggingFaceSource source);

}  // namespace quorvel::managers
