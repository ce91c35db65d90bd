#pragma once

// The download of one model, from the command until the model is usable on disk: direct URL
// models through the resumable transfer (then verification and, for folder models,
// extraction), hub models through the hub download with retries and mirrors.
//
//   auto error = co_await download_model(manager, "small");   // nullopt: done or cancelled

#include <memory>
#include <optional>
#include <string>

#include "core/task.h"

namespace quorvel::managers {

class ModelManager;

// Success (nullopt) also for a cancelled download, which emits nothing. A second download of an
// id that is already downloading is refused.
core::Task<std::optional<std::string>> run_model_download(std::shared_ptr<ModelManager> manager, std::string id);

// run_model_download as the command runs it: a failure is logged ("Model download failed for
// ...") and emitted once as "model-download-failed" {model_id, error}.
core::Task<std::optional<std::string>> download_model(std::shared_ptr<ModelManager> manager, std::string id);

}  // namespace quorvel::managers
