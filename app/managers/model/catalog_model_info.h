#pragma once

// The one rule that turns a catalog entry and one of its files into a model record.

#include <cstdint>

#include "catalog/catalog_entries.h"
#include "catalog/model_info.h"

namespace quorvel::managers {

struct DownloadState {
  std::uint64_t partial_size = 0;
  bool is_downloaded = false;
  bool is_downloading = false;
};

// The entry's default file: the first whose quant equals default_quant, else the first file;
// nullptr without files.
const catalog::QuantFile* default_catalog_file(const catalog::CatalogEntry& entry);

// `file` (one of the entry's files, or nullptr) names the record "<repo>/<file>"; a file other
// than the default adds " (<quant>)" to the name and is never recommended.
catalog::ModelInfo model_info_from_catalog(const catalog::CatalogEntry& entry, const catalog::QuantFile* file,
                                           DownloadState state);

}  // namespace quorvel::managers
