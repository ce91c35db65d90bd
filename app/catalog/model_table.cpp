#include "catalog/model_table.h"

#include <algorithm>

#include "catalog/catalog_values.h"
#include "catalog/model_order.h"

namespace quorvel::catalog {

ModelTable::ModelTable() : ranks_(catalog_ranks()) {}

ModelTable::ModelTable(const CatalogRanks& ranks) : ranks_(ranks) {}

bool ModelTable::insert(ModelInfo model) {
  std::lock_guard lock(mutex_);
  std::string id = model.id;
  return models_.try_emplace(std::move(id), std::move(model)).second;
}

bool ModelTable::update(std::string_view id, const std::function<void(ModelInfo&)>& change) {
  std::lock_guard lock(mutex_);
  const auto found = models_.find(id);
  if (found == models_.end()) return false;
  change(found->second);
  return true;
}

std::vector<ModelInfo> ModelTable::get_available_models() const {
  std::vector<ModelInfo> models;
  {
    std::lock_guard lock(mutex_);
    models.reserve(models_.size());
    for (const auto& [id, model] : models_) models.push_back(model);
  }
  std::stable_sort(models.begin(), models.end(), [this](const ModelInfo& a, const ModelInfo& b) {
    return compare_models(a, b, ranks_) < 0;
  });
  return models;
}

std::optional<ModelInfo> ModelTable::get_model_info(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto found = models_.find(id);
  if (found == models_.end()) return std::nullopt;
  return found->second;
}

void ModelTable::update_model_capabilities(std::string_view id, bool streaming, bool translation,
                                           bool language_detection, std::vector<std::string> languages) {
  std::vector<std::string> normalized = normalize_language_codes(std::move(languages));
  update(id, [&](ModelInfo& model) {
    model.supports_streaming = streaming;
    model.supports_translation = translation;
    model.supports_language_detection = language_detection;
    if (normalized.empty()) return;
    model.supports_language_selection = normalized.size() >= 2;
    model.supported_languages = std::move(normalized);
  });
}

}  // namespace quorvel::catalog
