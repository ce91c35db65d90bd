#include "catalog/catalog_entries.h"

namespace quorvel::catalog {

namespace {

CatalogEntry entry_of(const CatalogModel& model) {
  const QuantFile* file = default_file(model);
  CatalogEntry entry;
  entry.source = HuggingFaceSource{model.id, model.revision.value_or("main")};
  entry.id = model.id + "/" + (file ? file->filename : std::string());
  entry.name = model.name;
  entry.description = model.description;
  entry.files = model.files;
  entry.metadata.architecture = model.architecture;
  entry.metadata.languages = model.languages;
  entry.metadata.streaming = model.capabilities.streaming;
  entry.metadata.translate = model.capabilities.translate;
  entry.metadata.lang_detect = model.capabilities.lang_detect;
  entry.metadata.architecture_supported = true;  // every catalog file is one of ours
  entry.default_quant = model.default_quant;
  entry.recommended_rank = model.recommended_rank;
  entry.speed_score = model.speed_score.value_or(0.0f) / 100.0f;
  entry.accuracy_score = model.accuracy_score.value_or(0.0f) / 100.0f;
  entry.recommended = model.recommended;
  entry.engine_type = EngineType::ZelcorEngine;
  return entry;
}

}  // namespace

std::vector<CatalogEntry> build_catalog_models(const ModelCatalog& catalog) {
  std::vector<CatalogEntry> entries;
  entries.reserve(catalog.models.size());
  for (const CatalogModel& model : catalog.models) entries.push_back(entry_of(model));
  return entries;
}

CatalogRanks build_catalog_ranks(const std::vector<CatalogEntry>& entries) {
  CatalogRanks ranks;
  for (const CatalogEntry& entry : entries) {
    if (entry.recommended_rank) ranks.insert_or_assign(entry.id, *entry.recommended_rank);
  }
  return ranks;
}

std::uint32_t rank_of(const CatalogRanks& ranks, std::string_view id) {
  if (ranks.empty()) return kUnranked;
  const auto found = ranks.find(id);
  return found == ranks.end() ? kUnranked : found->second;
}

}  // namespace quorvel::catalog
