#pragma once

// The model table: every known model record keyed by its id, behind one mutex. Records are
// copied in and out under the lock; sorting happens after the lock is released.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/catalog_entries.h"
#include "catalog/model_info.h"

namespace quorvel::catalog {

class ModelTable {
 public:
  // Orders the list by the given ranks (the compiled-in catalog's by default), which must
  // outlive the table.
  ModelTable();
  explicit ModelTable(const CatalogRanks& ranks);
  explicit ModelTable(CatalogRanks&&) = delete;

  // Adds the record under its id unless the id is taken; true when added.
  bool insert(ModelInfo model);
  // Runs `change` on the record with this id under the lock; false when there is none.
  bool update(std::string_view id, const std::function<void(ModelInfo&)>& change);

  // Copies of every record, in list order.
  std::vector<ModelInfo> get_available_models() const;
  // A copy of the record with exactly this id.
  std::optional<ModelInfo> get_model_info(std::string_view id) const;
  // What a loaded model really supports; an empty language list leaves the languages and the
  // language selection as they were. An unknown id changes nothing.
  void update_model_capabilities(std::string_view id, bool streaming, bool translation,
                                 bool language_detection, std::vector<std::string> languages);

 private:
  const CatalogRanks& ranks_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, ModelInfo, TextHash, std::equal_to<>> models_;
};

}  // namespace quorvel::catalog
