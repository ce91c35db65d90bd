#include "catalog/catalog_values.h"

#include <cstdio>
#include <cstdlib>

#include "core/json_value.h"
#include "core/log.h"

namespace quorvel::catalog {

namespace {

[[noreturn]] void stop_on_broken_catalog(const core::json::Error& error) {
  const std::string message =
      std::string("bundled catalog.json is valid JSON matching the catalog schema: ") + error.what();
  core::log::error("quorvel_lib::catalog", "{}", message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

}  // namespace

const ModelCatalog& CatalogValues::catalog() const {
  std::call_once(catalog_once_, [this] {
    try {
      catalog_ = parse_catalog_text(text_);
    } catch (const core::json::Error& error) {
      stop_on_broken_catalog(error);
    }
  });
  return *catalog_;
}

const std::vector<CatalogEntry>& CatalogValues::entries() const {
  std::call_once(entries_once_, [this] { entries_ = build_catalog_models(catalog()); });
  return *entries_;
}

const CatalogRanks& CatalogValues::ranks() const {
  std::call_once(ranks_once_, [this] { ranks_ = build_catalog_ranks(entries()); });
  return *ranks_;
}

namespace {

const CatalogValues& embedded_values() {
  static const CatalogValues values(embedded_catalog_text());
  return values;
}

}  // namespace

ModelCatalog parse_model_catalog() { return parse_catalog_text(embedded_catalog_text()); }

const ModelCatalog& model_catalog() { return embedded_values().catalog(); }
const std::vector<CatalogEntry>& catalog_entries() { return embedded_values().entries(); }
const CatalogRanks& catalog_ranks() { return embedded_values().ranks(); }
std::uint32_t catalog_rank(std::string_view id) { return rank_of(catalog_ranks(), id); }

}  // namespace quorvel::catalog
