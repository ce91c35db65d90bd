#pragma once

// The catalog as the rest of model management sees it: one entry per catalog model, keyed by
// repository id, "/" and the default file's name, and the featured order of the ranked entries.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/gguf_metadata.h"
#include "catalog/model_info.h"

namespace quorvel::catalog {

struct CatalogEntry {
  HuggingFaceSource source;  // revision "main" when the catalog names none
  std::string id;
  std::string name;
  std::string description;
  std::vector<QuantFile> files;  // every quantisation, in catalog order
  GgufMetadata metadata;         // architecture, languages and the three capability flags
  std::optional<std::string> default_quant;
  std::optional<std::uint32_t> recommended_rank;
  float speed_score = 0.0f;     // 0 to 1
  float accuracy_score = 0.0f;  // 0 to 1
  bool recommended = false;
  EngineType engine_type = EngineType::ZelcorEngine;
};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using CatalogRanks = std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>>;

inline constexpr std::uint32_t kUnranked = std::numeric_limits<std::uint32_t>::max();

// One entry per model, in catalog order, not de-duplicated.
std::vector<CatalogEntry> build_catalog_models(const ModelCatalog& catalog);
// Entry id to rank for the entries with a recommended_rank; a later equal id wins.
CatalogRanks build_catalog_ranks(const std::vector<CatalogEntry>& entries);
// The rank of an id, or kUnranked.
std::uint32_t rank_of(const CatalogRanks& ranks, std::string_view id);

}  // namespace quorvel::catalog
