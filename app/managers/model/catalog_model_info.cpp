#include "managers/model/catalog_model_info.h"

#include "catalog/model_order.h"

namespace quorvel::managers {

const catalog::QuantFile* default_catalog_file(const catalog::CatalogEntry& entry) {
  if (entry.files.empty()) return nullptr;
  if (entry.default_quant) {
    for (const auto& file : entry.files) {
      if (file.quant == *entry.default_quant) return &file;
    }
  }
  return &entry.files.front();
}

catalog::ModelInfo model_info_from_catalog(const catalog::CatalogEntry& entry, const catalog::QuantFile* file,
                                           DownloadState state) {
  const catalog::QuantFile* default_file = default_catalog_file(entry);
  const bool is_default =
      file == nullptr || default_file == nullptr || file->filename == default_file->filename;

  catalog::ModelInfo model;
  model.id = file != nullptr ? entry.source.repo_id + "/" + file->filename : entry.id;
  model.name = is_default ? entry.name : entry.name + " (" + file->quant + ")";
  model.description = entry.description;
  model.filename = file != nullptr ? file->filename : std::string();
  model.source = entry.source;
  model.size_mb = file != nullptr ? file->size_bytes.value_or(0) >> 20 : 0;
  model.partial_size = state.partial_size;
  model.is_downloaded = state.is_downloaded;
  model.is_downloading = state.is_downloading;
  model.engine_type = entry.engine_type;
  model.accuracy_score = entry.accuracy_score;
  model.speed_score = entry.speed_score;
  model.supported_languages =
      catalog::normalize_language_codes(entry.metadata.languages.value_or(std::vector<std::string>{}));
  model.supports_language_selection = model.supported_languages.size() > 1;
  model.supports_translation = entry.metadata.translate.value_or(false);
  model.supports_streaming = entry.metadata.streaming.value_or(false);
  model.supports_language_detection = entry.metadata.lang_detect.value_or(false);
  model.is_recommended = entry.recommended && is_default;
  return model;
}

}  // namespace quorvel::managers
