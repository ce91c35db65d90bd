#pragma once

// The order of the model list and the normalisation of language codes in model records.

#include <compare>
#include <string>
#include <vector>

#include "catalog/catalog_entries.h"
#include "catalog/model_info.h"

namespace quorvel::catalog {

// Catalog rank ascending, recommended first, accuracy then speed descending (float total order),
// then name bytewise ascending.
std::strong_ordering compare_models(const ModelInfo& a, const ModelInfo& b, const CatalogRanks& ranks);
// The same against the compiled-in catalog's ranks.
std::strong_ordering compare_models(const ModelInfo& a, const ModelInfo& b);

// "zh-Hans" and "zh-Hant" become "zh"; repeats are dropped, first occurrences keep their order.
std::vector<std::string> normalize_language_codes(std::vector<std::string> codes);

}  // namespace quorvel::catalog
