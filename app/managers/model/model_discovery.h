#pragma once

// Discovery of model files on disk: catalog quantisations and custom GGUF or ".bin" files in the
// models folder, and GGUF files in the model-hub cache. Both scans only add records, on a table
// the caller owns for the whole scan; they take no lock.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "catalog/gguf_metadata.h"
#include "catalog/model_info.h"
#include "core/result.h"
#include "managers/model/hub_cache.h"

namespace quorvel::managers {

// Model records by id.
using ModelMap = std::map<std::string, catalog::ModelInfo, std::less<>>;

// Whether this build can load files of a GGUF architecture; empty: every architecture. Catalog
// files and hub files of other architectures are not discovered.
using ArchitectureFilter = std::function<bool(std::string_view architecture)>;

// Whether `filter` lets the architecture through; an absent architecture passes only an empty filter.
bool architecture_loadable(const ArchitectureFilter& filter, const std::optional<std::string>& architecture);

// "my-model_v2" gives "My Model V2".
std::string pretty_model_name(std::string_view stem);
// The metadata's name without surrounding white space; nullopt when missing or blank.
std::optional<std::string> gguf_display_name(const catalog::GgufMetadata& metadata);

// Adds the models folder's catalog quantisations and custom files. A missing folder adds
// nothing; a folder that cannot be listed gives the listing error.
std::error_code scan_models_dir(const std::filesystem::path& models_dir, ModelMap& models,
                                const ArchitectureFilter& loadable = {});

// One entry of a folder listing: its path, or the error met reading it.
using ListedEntry = core::Result<std::filesystem::path, std::error_code>;

// scan_models_dir's work on a listing in listing order: an entry that cannot be read is logged
// at warning level and the scan goes on with the next one.
void add_listed_models(const std::vector<ListedEntry>& entries, ModelMap& models,
                       const ArchitectureFilter& loadable = {});

// Adds the hub cache's catalog quantisations and GGUF files of supported architectures; every
// problem skips the folder, repository or file.
void scan_hub_cache(const HubCacheEnvironment& environment, ModelMap& models,
                    const ArchitectureFilter& loadable = {});

}  // namespace quorvel::managers
