#include "managers/model/model_deletion.h"

#include <filesystem>
#include <system_error>

#include "core/json_value.h"
#include "managers/model/hub_snapshot_removal.h"
#include "managers/model/model_log.h"
#include "managers/model/model_manager.h"
#include "managers/model/path_status.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "settings/settings_store.h"

namespace quorvel::managers {
namespace fs = std::filesystem;
using catalog::ModelInfo;

namespace {

bool download_running(const ModelManager& models, const std::string& id) {
  std::lock_guard lock(models.active_downloads()->mutex);
  return models.active_downloads()->tokens.contains(id);
}

// What the deletion removed, or the failure that stopped it.
struct Removal {
  bool removed = false;
  std::optional<std::string> failure;
};

// True when removed; a failure is kept in `removal`.
bool remove_file(const fs::path& path, Removal& removal) {
  std::error_code error;
  fs::remove(path, error);
  if (error) {
    removal.failure = error.message();
    return false;
  }
  removal.removed = true;
  return true;
}

Removal remove_hub_files(const ModelManager& models, const ModelInfo& model, const catalog::HuggingFaceSource& hub) {
  Removal removal;
  if (const auto snapshot = find_in_hub_cache(models.hub_environment(), hub.repo_id, hub.revision, model.filename)) {
    const SnapshotRemoval removed = remove_hub_snapshot(models.hub_environment(), hub.repo_id, *snapshot);
    if (removed.error) return {false, removed.error.message()};
    removal.removed = removed.removed;
  }
  for (const fs::path& path : {models.models_dir() / model.filename, models.models_dir() / (model.filename + ".partial")}) {
    if (!path_exists(path)) continue;
    kModelLog.info("Deleting model file at: {}", path.string());
    if (!remove_file(path, removal)) return removal;
  }
  if (!removal.removed) {
    kModelLog.debug("ModelManager: no HF cache/model files found on disk for {}; clearing stale entry",
                    model.id);
  }
  return removal;
}

Removal remove_folder_files(const ModelManager& models, const ModelInfo& model) {
  const fs::path path = models.models_dir() / model.filename;
  const fs::path partial = models.models_dir() / (model.filename + ".partial");
  kModelLog.debug("ModelManager: Model path: {}", path.string());
  kModelLog.debug("ModelManager: Partial path: {}", partial.string());
  Removal removal;
  if (model.is_directory) {
    if (is_dir(path)) {
      kModelLog.info("Deleting model directory at: {}", path.string());
      std::error_code error;
      fs::remove_all(path, error);  // removes links inside, never what they point at
      if (error) return {false, error.message()};
      kModelLog.info("Model directory deleted successfully");
      removal.removed = true;
    }
  } else if (path_exists(path)) {
    kModelLog.info("Deleting model file at: {}", path.string());
    if (!remove_file(path, removal)) return removal;
    kModelLog.info("Model file deleted successfully");
  }
  if (path_exists(partial)) {
    kModelLog.info("Deleting partial file at: {}", partial.string());
    if (remove_file(partial, removal)) kModelLog.info("Partial file deleted successfully");
  } else if (!removal.removed) {
    kModelLog.debug("ModelManager: no files found on disk for {}; clearing stale entry", model.id);
  }
  return removal;
}

}  // namespace

std::optional<std::string> delete_model(const core::AppHandle& app, const std::string& model_id) {
  const auto models = app.state<ModelManager>();
  const auto transcription = app.state<transcription::TranscriptionManager>();
  kModelLog.debug("ModelManager: delete_model called for: {}", model_id);
  const auto model = models->get_model_info(model_id);
  if (!model) return "Model not found: " + model_id;
  kModelLog.debug("ModelManager: Found model info: {}", catalog::to_json(*model).dump());
  // A running download would write the files again.
  if (download_running(*models, model_id)) return "Model is downloading: " + model_id;

  const bool selected = settings::load_settings(app).selected_model == model_id;
  if (selected) {
    try {
      transcription->unload_model_timed();
    } catch (const std::exception& error) {
      return std::string("Failed to unload model: ") + error.what();
    }
  }

  const auto* hub = std::get_if<catalog::HuggingFaceSource>(&model->source);
  const Removal removal = hub ? remove_hub_files(*models, *model, *hub) : remove_folder_files(*models, *model);
  if (removal.failure) return removal.failure;

  if (selected) {
    settings::update_settings(app, [&](settings::AppSettings& s) {
      if (s.selected_model == model_id) s.selected_model.clear();
    });
  }
  if (hub ? is_non_default_quant(hub->repo_id, model->filename) : model->is_custom) {
    models->remove_model(model_id);
    if (!hub) kModelLog.debug("ModelManager: removed custom model from available models");
  } else {
    models->cleanup_interrupted_extractions();
    if (!hub) kModelLog.debug("ModelManager: download status updated");
  }
  app.emit("model-deleted", model_id);
  return std::nullopt;
}

}  // namespace quorvel::managers
