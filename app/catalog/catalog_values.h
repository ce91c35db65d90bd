#pragma once

// The process-wide catalog values, built once from the catalog text compiled into the program
// on their first use (from any thread) and read-only afterwards. The compiled-in text is part of
// the build: when it does not parse, the first use stops the program with "bundled catalog.json
// is valid JSON matching the catalog schema" and the parse error.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/catalog_entries.h"

namespace quorvel::catalog {

// The three values derived from one catalog text, each built at most once on first use.
class CatalogValues {
 public:
  explicit CatalogValues(std::string_view text) : text_(text) {}
  CatalogValues(const CatalogValues&) = delete;
  CatalogValues& operator=(const CatalogValues&) = delete;

  const ModelCatalog& catalog() const;
  const std::vector<CatalogEntry>& entries() const;
  const CatalogRanks& ranks() const;

 private:
  std::string_view text_;
  mutable std::once_flag catalog_once_, entries_once_, ranks_once_;
  mutable std::optional<ModelCatalog> catalog_;
  mutable std::optional<std::vector<CatalogEntry>> entries_;
  mutable std::optional<CatalogRanks> ranks_;
};

// The catalog text compiled into the program.
std::string_view embedded_catalog_text();

// The compiled-in catalog parsed afresh; throws core::json::Error.
ModelCatalog parse_model_catalog();

// The values of the compiled-in catalog.
const ModelCatalog& model_catalog();
const std::vector<CatalogEntry>& catalog_entries();
const CatalogRanks& catalog_ranks();
// The featured rank of a model id, or kUnranked (4294967295).
std::uint32_t catalog_rank(std::string_view id);

}  // namespace quorvel::catalog
