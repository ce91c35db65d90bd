#pragma once

// The shared model table and the bookkeeping that downloads, extraction and rescans share.
//
//   auto models = ModelManager::create(app, {.hub = hub_environment});  // throws ModelManagerError
//   app.manage(models);
//   for (const auto& model : models->get_available_models()) ...
//
// Locks: `available_models` before `extracting_models`; `active_downloads` is released before
// `available_models` is taken. None is held across file transfers, scans or event emission.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "binding/architectures.h"
#include "catalog/catalog.h"
#include "catalog/model_info.h"
#include "core/app_handle.h"
#include "core/cancellation.h"
#include "managers/model/builtin_models.h"
#include "managers/model/download/download_timings.h"
#include "managers/model/hub_cache.h"
#include "managers/model/model_discovery.h"

namespace quorvel::managers {

class ModelManagerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ActiveDownloads {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<core::CancellationToken>, std::less<>> tokens;
};

struct ExtractingModels {
  std::mutex mutex;
  std::set<std::string, std::less<>> ids;
};

// Adds what is found on disk to a copy of the table; the rescan's discovery step.
using ModelDiscovery = std::function<void(ModelMap& models)>;

struct ModelManagerOptions {
  HubCacheEnvironment hub;
  // Catalog models and discovered files of other architectures are left out of the table, so the
  // listing and the automatic choice offer only what loads. The engine's own registry decides.
  ArchitectureFilter loadable_architecture = zelcor::architecture_supported;
  // Rows added to the table after the built-in, catalog and discovered ones (replacing a row of
  // the same id): download rows of tests and of a local configuration.
  std::vector<catalog::ModelInfo> extra_models{};
  // The catalog whose mirrors and file records back hub downloads; nullptr: the embedded one.
  std::shared_ptr<const catalog::ModelCatalog> download_catalog{};
  DownloadTimings download_timings{};
  // Base address of the built-in rows' downloads. Without one a built-in row is offered only
  // while its model is on disk.
  std::string builtin_mirror = std::string(kModelMirrorBase);
};

class ModelManager {
 public:
  // Creates the models folder, fills the table (built-in rows, catalog, discovery), migrates the
  // bundled files, refreshes every record's status and picks a model when none is chosen.
  // Throws ModelManagerError when the data folder or the models folder is unusable.
  static std::shared_ptr<ModelManager> create(const core::AppHandle& app, ModelManagerOptions options = {});

  const core::AppHandle& app() const { return app_; }
  const std::filesystem::path& models_dir() const { return models_dir_; }
  const DownloadTimings& download_timings() const { return download_timings_; }
  const catalog::ModelCatalog& download_catalog() const;
  const HubCacheEnvironment& hub_environment() const { return hub_; }
  const std::shared_ptr<ActiveDownloads>& active_downloads() const { return active_downloads_; }
  const std::shared_ptr<ExtractingModels>& extracting_models() const { return extracting_models_; }
  const std::shared_ptr<std::atomic<bool>>& rescan_in_progress() const { return rescan_in_progress_; }

  // Copies of every record, in list order.
  std::vector<catalog::ModelInfo> get_available_models() const;
  std::optional<catalog::ModelInfo> get_model_info(std::string_view id) const;

  // Recomputes every record's presence and partial size, removes cut-off extraction folders and
  // drops vanished custom files and extra quantisations, and rows without a download address
  // whose model is not on disk. Running downloads keep their mark.
  void cleanup_interrupted_extractions();
  // Clears a selection that is not on disk; after onboarding picks the first downloaded model.
  void auto_select_model();
  // For a model whose file is found nowhere: drops a discovered record, else marks it not
  // downloaded; emits "models-updated" when the record existed.
  void reconcile_discovered_models(std::string_view id);
  // What a loaded engine reported for the model: the three flags, and the languages (normalised)
  // when it reported any. Unknown ids are ignored; nothing is announced.
  void update_model_capabilities(std::string_view id, bool supports_streaming, bool supports_translation,
                                 bool supports_language_detection, std::vector<std::string> languages);
  // Drops the record; false when there was none.
  bool remove_model(std::string_view id);
  // Download marks of one record; unknown ids are ignored.
  void set_downloading(std::string_view id, bool downloading);
  // A finished download: downloaded, not downloading, no partial file.
  void mark_downloaded(std::string_view id);

  // Looks for models added on disk since start-up: new records are added (existing ones are kept
  // as they are), then the status refresh and the automatic choice run and "models-updated" is
  // emitted. A rescan that finds another running returns at once. The flag is cleared on every
  // way out, a throwing discovery included.
  void rescan_models();
  void rescan_models(const ModelDiscovery& discover);

  // Cancels the model's running download (its entry stays until the download ends), clears the
  // record's download mark, refreshes and emits "model-download-cancelled", with or without a
  // running download.
  void cancel_download(std::string_view id);

 private:
  ModelManager(core::AppHandle app, std::filesystem::path models_dir, ModelManagerOptions options, ModelMap models);

  void migrate_bundled_model();
  void migrate_gigaam();

  core::AppHandle app_;
  std::filesystem::path models_dir_;
  HubCacheEnvironment hub_;
  ArchitectureFilter loadable_architecture_;
  std::shared_ptr<const catalog::ModelCatalog> download_catalog_;
  DownloadTimings download_timings_;
  std::shared_ptr<ActiveDownloads> active_downloads_ = std::make_shared<ActiveDownloads>();
  std::shared_ptr<ExtractingModels> extracting_models_ = std::make_shared<ExtractingModels>();
  std::shared_ptr<std::atomic<bool>> rescan_in_progress_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex models_mutex_;
  ModelMap available_models_;
};

}  // namespace quorvel::managers
