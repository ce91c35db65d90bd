#include "managers/transcription/loading/model_path.h"

#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "managers/model/hub_cache.h"

namespace quorvel::managers::transcription {

namespace fs = std::filesystem;

namespace {

ModelPath failure(std::string_view text, std::string_view model_id) {
  return ModelPath(fmt::format("{}: {}", text, model_id));
}

bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

}  // namespace

ModelPath resolve_model_path(ModelRecords& models, std::string_view model_id) {
  const auto record = models.get_model_info(model_id);
  if (!record) return failure("Model not found", model_id);
  if (!record->is_downloaded) return failure("Model not available", model_id);
  if (record->is_downloading) return failure("Model is currently downloading", model_id);
  if (!is_safe_cache_path_part(record->filename)) return failure("Invalid model file name", model_id);

  const fs::path models_dir = models.models_dir();
  const fs::path candidate = models_dir / record->filename;
  const fs::path marker = models_dir / (record->filename + ".partial");

  if (const auto* hub = std::get_if<catalog::HuggingFaceSource>(&record->source)) {
    if (auto cached = models.find_in_hub_cache(hub->repo_id, hub->revision, record->filename)) {
      return ModelPath(std::move(*cached));
    }
    if (!present(candidate)) {
      models.reconcile_discovered_models(model_id);
      return failure("Complete model file not found in HF cache or models dir", model_id);
    }
    // The file is complete once it stands under its own name; a marker left beside it is stale.
    std::error_code ignored;
    fs::remove(marker, ignored);
    return ModelPath(candidate);
  }

  std::error_code error;
  const fs::file_status status = fs::status(candidate, error);
  if (record->is_directory) {
    if (error || !fs::is_directory(status)) {
      models.reconcile_discovered_models(model_id);
      return failure("Complete model directory not found", model_id);
    }
    if (present(marker)) return failure("Model directory is incomplete", model_id);
    return ModelPath(candidate);
  }
  if (error || !fs::exists(status)) {
    models.reconcile_discovered_models(model_id);
    return failure("Complete model file not found", model_id);
  }
  if (present(marker)) return failure("Model file is incomplete", model_id);
  return ModelPath(candidate);
}

}  // namespace quorvel::managers::transcription
