#pragma once

// Discovery of model files on disk: catalog quantisations and custom GGUF or ".bin" files in the
// models folder, and GGUF files in the model-hub cache. Both scans only add records, on a table
// the caller owns for the whole scan; they take no lock.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "catalog/gguf_metadata.h"
#include "catalog/model_info.h"
#include "managers/model/hub_cache.h"

namespace quorvel::managers {

// Model records by id.
using ModelMap = std::map<std::string, catalog::ModelInfo, std::less<>>;

// "my-model_v2" gives "My Model V2".
std::string pretty_model_name(std::string_view stem);
// The metadata's name without surrounding white space; nullopt when missing or blank.
std::optional<std::string> gguf_display_name(const catalog::GgufMetadata& metadata);

// Adds the models folder's catalog quantisations and custom files. A missing folder adds
// nothing; a folder that cannot be listed gives the listing error.
std::error_code scan_models_dir(const std::filesystem::path& models_dir, ModelMap& models);

// Adds the hub cache's catalog quantisations and GGUF files of supported architectures; every
// problem skips the folder, repository or file.
void scan_hub_cache(const HubCacheEnvironment& environment, ModelMap& models);

}  // namespace quorvel::managers
