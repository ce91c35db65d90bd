#pragma once

// The file or folder a model id stands for, when the model is complete on disk.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "managers/transcription/loading/model_records.h"

namespace quorvel::managers::transcription {

using ModelPath = core::Result<std::filesystem::path, std::string>;

// Fails with the texts the user sees: "Model not found: {id}", "Model not available: {id}",
// "Model is currently downloading: {id}", "Model file is incomplete: {id}" and the like. A
// vanished file is reconciled with the table before the failure is returned. A file name that
// would leave the models folder is refused.
ModelPath resolve_model_path(ModelRecords& models, std::string_view model_id);

}  // namespace quorvel::managers::transcription
