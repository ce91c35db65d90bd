#include "managers/model/download/mirror_candidates.h"

#include "managers/model/download/hub_client.h"
#include "managers/model/model_log.h"

namespace quorvel::managers {
std::optional<CatalogFileRecord> find_catalog_file(const catalog::ModelCatalog& catalog, std::string_view model_id) {
  for (const auto& model : catalog.models) {
    for (const auto& file : model.files) {
      if (model.id.size() + 1 + file.filename.size() == model_id.size() && model_id.starts_with(model.id) &&
          model_id[model.id.size()] == '/' && model_id.ends_with(file.filename)) {
        return CatalogFileRecord{&model, &file};
      }
    }
  }
  return std::nullopt;
}

std::vector<MirrorCandidate> mirror_candidates(const catalog::ModelCatalog& catalog, std::string_view model_id) {
  std::vector<MirrorCandidate> out;
  const auto record = find_catalog_file(catalog, model_id);
  if (!record || !record->model->revision || !record->file->sha256) return out;
  for (std::string base : catalog.mirrors) {
    while (base.ends_with('/')) base.pop_back();
    std::string url = base + "/" + record->model->id + "/" + *record->model->revision + "/" + record->file->filename;
    if (!is_trusted_transport(url)) {
      kModelLog.warn("Ignoring mirror {}: only https mirrors are used", base);
      continue;
    }
    out.push_back({std::move(url), *record->file->sha256, record->file->size_bytes});
  }
  return out;
}

}  // namespace quorvel::managers
