#include "managers/model/model_manager.h"

#include <algorithm>
#include <system_error>

#include "catalog/catalog_values.h"
#include "catalog/model_order.h"
#include "core/json_value.h"
#include "managers/model/builtin_models.h"
#include "managers/model/catalog_model_info.h"
#include "managers/model/model_log.h"
#include "managers/model/path_status.h"
#include "settings/settings_store.h"

namespace quorvel::managers {
namespace fs = std::filesystem;
using catalog::ModelInfo;

namespace {

constexpr const char* kBundledModel = "ggml-small.bin";
constexpr const char* kGigaamOldFile = "giga-am-v3.int8.onnx";
constexpr const char* kGigaamFolder = "giga-am-v3-int8";
constexpr const char* kGigaamStaging = ".giga-am-v3-int8.migrating";

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

void seed_catalog(ModelMap& models, const ArchitectureFilter& loadable) {
  std::size_t seeded = 0;
  std::size_t unloadable = 0;
  for (const auto& entry : catalog::catalog_entries()) {
    if (!architecture_loadable(loadable, entry.metadata.architecture)) {
      ++unloadable;
      continue;
    }
    if (models.contains(entry.id)) continue;
    models.emplace(entry.id, model_info_from_catalog(entry, default_catalog_file(entry), {0, false, false}));
    ++seeded;
  }
  kModelLog.info("Seeded {} catalog model(s) into the registry", seeded);
  if (unloadable > 0)
    kModelLog.debug("Left out {} catalog model(s) whose architecture this build cannot load", unloadable);
}

}  // namespace

ModelManager::ModelManager(core::AppHandle app, fs::path models_dir, ModelManagerOptions options, ModelMap models)
    : app_(std::move(app)),
      models_dir_(std::move(models_dir)),
      hub_(std::move(options.hub)),
      loadable_architecture_(std::move(options.loadable_architecture)),
      download_catalog_(std::move(options.download_catalog)),
      download_timings_(std::move(options.download_timings)),
      available_models_(std::move(models)) {}

const catalog::ModelCatalog& ModelManager::download_catalog() const {
  return download_catalog_ ? *download_catalog_ : catalog::model_catalog();
}

std::shared_ptr<ModelManager> ModelManager::create(const core::AppHandle& app, ModelManagerOptions options) {
  fs::path data_dir;
  try {
    data_dir = app.app_data_dir();
  } catch (const std::exception& error) {
    throw ModelManagerError(std::string("Failed to get app data dir: ") + error.what());
  }
  fs::path models_dir = data_dir / "models";
  if (!path_exists(models_dir)) {
    std::error_code error;
    fs::create_directories(models_dir, error);
    if (error) throw ModelManagerError(error.message());
  }

  ModelMap models;
  for (ModelInfo& model : builtin_models(options.builtin_mirror)) {
    std::string id = model.id;
    models.insert_or_assign(std::move(id), std::move(model));
  }
  seed_catalog(models, options.loadable_architecture);
  if (const std::error_code error = scan_models_dir(models_dir, models, options.loadable_architecture)) {
    kModelLog.warn("Failed to discover custom models: {}", error.message());
  }
  scan_hub_cache(options.hub, models, options.loadable_architecture);
  for (ModelInfo& model : options.extra_models) {
    std::string id = model.id;
    models.insert_or_assign(std::move(id), std::move(model));
  }

  std::shared_ptr<ModelManager> manager(
      new ModelManager(app, std::move(models_dir), std::move(options), std::move(models)));
  manager->migrate_bundled_model();
  manager->migrate_gigaam();
  manager->cleanup_interrupted_extractions();
  manager->auto_select_model();
  return manager;
}

// Copies under a temporary name and renames, so a cut-off copy never reads as the model; a
// failure is logged and start-up goes on.
void ModelManager::migrate_bundled_model() {
  fs::path source;
  try {
    source = app_.resolve_resource(fs::path("models") / kBundledModel);
  } catch (const std::exception&) {
    return;
  }
  const fs::path target = models_dir_ / kBundledModel;
  if (!path_exists(source) || path_exists(target)) return;
  kModelLog.info("Migrating bundled model {} to user directory", kBundledModel);
  const fs::path staging = models_dir_ / (std::string(".") + kBundledModel + ".copying");
  std::error_code error;
  fs::copy_file(source, staging, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(staging, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(staging, ignored);
    kModelLog.warn("Failed to migrate bundled model {}: {}", kBundledModel, error.message());
    return;
  }
  kModelLog.info("Successfully migrated {}", kBundledModel);
}

// Builds the new folder beside the old file and renames it into place, so an interrupted or
// failed migration leaves either the old file or the complete folder.
void ModelManager::migrate_gigaam() {
  const fs::path old_file = models_dir_ / kGigaamOldFile;
  const fs::path new_dir = models_dir_ / kGigaamFolder;
  if (!path_exists(old_file) || path_exists(new_dir)) return;
  kModelLog.info("Migrating GigaAM from single-file to directory format");
  fs::path vocab;
  try {
    vocab = app_.resolve_resource("models/gigaam_vocab.txt");
  } catch (const std::exception& error) {
    throw ModelManagerError(std::string("Failed to resolve GigaAM vocab path: ") + error.what());
  }
  kModelLog.info("Resolved vocab path: {} (exists: {})", vocab.string(), path_exists(vocab));
  kModelLog.info("Old file: {} (exists: {})", old_file.string(), path_exists(old_file));
  kModelLog.info("New dir: {} (exists: {})", new_dir.string(), path_exists(new_dir));

  const fs::path staging = models_dir_ / kGigaamStaging;
  std::error_code error;
  fs::remove_all(staging, error);
  if (!error) fs::create_directories(staging, error);
  if (!error) fs::copy_file(vocab, staging / "vocab.txt", error);
  if (!error) fs::rename(old_file, staging / "model.int8.onnx", error);
  if (!error) {
    fs::rename(staging, new_dir, error);
    if (error) {
      std::error_code ignored;
      fs::rename(staging / "model.int8.onnx", old_file, ignored);
    }
  }
  if (error) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    kModelLog.warn("GigaAM migration failed: {}", error.message());
    return;
  }
  std::error_code ignored;
  fs::remove(models_dir_ / (std::string(kGigaamOldFile) + ".partial"), ignored);
  kModelLog.info("GigaAM migration complete");
}

std::vector<ModelInfo> ModelManager::get_available_models() const {
  std::vector<ModelInfo> models;
  {
    std::lock_guard lock(models_mutex_);
    models.reserve(available_models_.size());
    for (const auto& [id, model] : available_models_) models.push_back(model);
  }
  std::sort(models.begin(), models.end(),
            [](const ModelInfo& a, const ModelInfo& b) { return catalog::compare_models(a, b) < 0; });
  return models;
}

std::optional<ModelInfo> ModelManager::get_model_info(std::string_view id) const {
  std::lock_guard lock(models_mutex_);
  const auto it = available_models_.find(id);
  if (it == available_models_.end()) return std::nullopt;
  return it->second;
}

void ModelManager::cleanup_interrupted_extractions() {
  std::set<std::string, std::less<>> downloading;
  {
    std::lock_guard lock(active_downloads_->mutex);
    for (const auto& [id, token] : active_downloads_->tokens) downloading.insert(id);
  }
  std::lock_guard lock(models_mutex_);
  std::vector<std::string> removals;
  for (auto& [id, model] : available_models_) {
    const fs::path path = models_dir_ / model.filename;
    bool downloaded = false;
    const auto* hub = std::get_if<catalog::HuggingFaceSource>(&model.source);
    if (hub != nullptr) {
      downloaded = find_in_hub_cache(hub_, hub->repo_id, hub->revision, model.filename).has_value() ||
                   path_exists(path);
    } else if (model.is_directory) {
      bool extracting = false;
      {
        std::lock_guard extracting_lock(extracting_models_->mutex);
        extracting = extracting_models_->ids.contains(id);
      }
      const fs::path extraction = models_dir_ / (model.filename + ".extracting");
      if (path_exists(extraction) && !extracting) {
        kModelLog.warn("Cleaning up interrupted extraction for model: {}", id);
        std::error_code ignored;
        fs::remove_all(extraction, ignored);
      }
      downloaded = is_dir(path);
    } else {
      downloaded = path_exists(path);
    }
    model.is_downloaded = downloaded;
    model.is_downloading = false;  // a running download sets its record's flags when it ends
    model.partial_size = size_or_zero(models_dir_ / (model.filename + ".partial"));
    const bool discovered =
        model.is_custom || (hub != nullptr && is_non_default_quant(hub->repo_id, model.filename));
    const auto* url = std::get_if<catalog::UrlSource>(&model.source);
    const bool no_address = url != nullptr && url->url.empty();
    if (!downloaded && !downloading.contains(id) && (discovered || no_address)) removals.push_back(id);
  }
  for (const auto& id : removals) available_models_.erase(id);
}

void ModelManager::auto_select_model() {
  settings::AppSettings settings = settings::load_settings(app_);
  if (!settings.selected_model.empty()) {
    bool available = false;
    {
      std::lock_guard lock(models_mutex_);
      const auto it = available_models_.find(settings.selected_model);
      available = it != available_models_.end() && it->second.is_downloaded;
    }
    if (!available) {
      kModelLog.info("Selected model '{}' is not available on disk; clearing selection",
                     settings.selected_model);
      settings.selected_model.clear();
      settings::save_settings(app_, settings);
    }
  }
  if (!settings.onboarding_completed) {
    kModelLog.debug("Skipping model auto-selection until onboarding is complete");
    return;
  }
  if (!settings.selected_model.empty()) return;
  const auto models = get_available_models();
  const auto first =
      std::find_if(models.begin(), models.end(), [](const ModelInfo& m) { return m.is_downloaded; });
  if (first == models.end()) return;
  kModelLog.info("Auto-selecting model: {} ({})", first->id, first->name);
  settings.selected_model = first->id;
  settings::save_settings(app_, settings);
  kModelLog.info("Successfully auto-selected model: {}", first->id);
}

void ModelManager::reconcile_discovered_models(std::string_view id) {
  bool removed = false;
  {
    std::lock_guard lock(models_mutex_);
    const auto it = available_models_.find(id);
    if (it == available_models_.end()) return;
    const auto* hub = std::get_if<catalog::HuggingFaceSource>(&it->second.source);
    removed =
        it->second.is_custom || (hub != nullptr && is_non_default_quant(hub->repo_id, it->second.filename));
    if (removed) {
      available_models_.erase(it);
    } else {
      it->second.is_downloaded = false;
    }
  }
  if (removed) {
    kModelLog.info("Removing vanished discovered model '{}'", id);
  } else {
    kModelLog.info("Marking model '{}' as unavailable on disk", id);
  }
  app_.emit("models-updated", nullptr);
}

void ModelManager::update_model_capabilities(std::string_view id, bool supports_streaming,
                                             bool supports_translation, bool supports_language_detection,
                                             std::vector<std::string> languages) {
  languages = catalog::normalize_language_codes(std::move(languages));
  std::lock_guard lock(models_mutex_);
  const auto it = available_models_.find(id);
  if (it == available_models_.end()) return;
  it->second.supports_streaming = supports_streaming;
  it->second.supports_translation = supports_translation;
  it->second.supports_language_detection = supports_language_detection;
  if (languages.empty()) return;
  it->second.supports_language_selection = languages.size() > 1;
  it->second.supported_languages = std::move(languages);
}

bool ModelManager::remove_model(std::string_view id) {
  std::lock_guard lock(models_mutex_);
  const auto it = available_models_.find(id);
  if (it == available_models_.end()) return false;
  available_models_.erase(it);
  return true;
}

void ModelManager::set_downloading(std::string_view id, bool downloading) {
  std::lock_guard lock(models_mutex_);
  const auto it = available_models_.find(id);
  if (it != available_models_.end()) it->second.is_downloading = downloading;
}

void ModelManager::mark_downloaded(std::string_view id) {
  std::lock_guard lock(models_mutex_);
  const auto it = available_models_.find(id);
  if (it == available_models_.end()) return;
  it->second.is_downloaded = true;
  it->second.is_downloading = false;
  it->second.partial_size = 0;
}

}  // namespace quorvel::managers
