#pragma once

// Where a catalog file can be fetched when the hub fails: one address per catalog mirror, with
// the catalog's digest and size of the file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"

namespace quorvel::managers {

struct CatalogFileRecord {
  const catalog::CatalogModel* model = nullptr;
  const catalog::QuantFile* file = nullptr;
};

// The first catalog model and file, in catalog order, whose "<model id>/<file name>" is `model_id`.
std::optional<CatalogFileRecord> find_catalog_file(const catalog::ModelCatalog& catalog, std::string_view model_id);

struct MirrorCandidate {
  std::string url;
  std::string sha256;
  std::optional<std::uint64_t> size_bytes;
};

// "<mirror without trailing '/'>/<model id>/<revision>/<file name>" for each mirror in order;
// none when the file is not in the catalog or its model has no revision or the file no digest.
// Mirrors that are neither https nor loopback http are left out (logged).
std::vector<MirrorCandidate> mirror_candidates(const catalog::ModelCatalog& catalog, std::string_view model_id);

}  // namespace quorvel::managers
