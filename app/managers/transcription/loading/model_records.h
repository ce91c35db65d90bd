#pragma once

// What loading and running read and change in the model table: the model manager in the
// application, a table of records in tests.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/model_info.h"
#include "core/app_handle.h"

namespace quorvel::managers {
class ModelManager;
}

namespace quorvel::managers::transcription {

// Capabilities a loaded engine reported for its model.
struct ReportedCapabilities {
  bool supports_streaming = false;
  bool supports_translation = false;
  bool supports_language_detection = false;
  std::vector<std::string> languages;
};

class ModelRecords {
 public:
  virtual ~ModelRecords() = default;

  // A copy of the record, or none for an unknown id.
  virtual std::optional<catalog::ModelInfo> get_model_info(std::string_view id) const = 0;
  // The folder of downloaded model files and folders.
  virtual std::filesystem::path models_dir() const = 0;
  // The snapshot file of a model-hub repository in the local cache.
  virtual std::optional<std::filesystem::path> find_in_hub_cache(std::string_view repo_id,
                                                                 std::string_view revision,
                                                                 std::string_view filename) const = 0;
  // The model's file is gone: forget a discovered record, else mark it not downloaded.
  virtual void reconcile_discovered_models(std::string_view id) = 0;
  virtual void update_capabilities(std::string_view id, const ReportedCapabilities& capabilities) = 0;
};

std::shared_ptr<ModelRecords> model_records_of(std::shared_ptr<ModelManager> manager);
// The ModelManager registered on `app`, looked up at each call (for users made before it).
std::shared_ptr<ModelRecords> registered_model_records(core::AppHandle app);

}  // namespace quorvel::managers::transcription
