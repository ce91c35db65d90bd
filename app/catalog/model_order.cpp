#include "catalog/model_order.h"

#include <bit>
#include <cstdint>
#include <unordered_set>

#include "catalog/catalog_values.h"

namespace quorvel::catalog {

namespace {

// Maps a float's bits to an integer whose order is the IEEE total order.
std::int32_t total_order_key(float value) {
  auto bits = std::bit_cast<std::int32_t>(value);
  bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
  return bits;
}

}  // namespace

std::strong_ordering compare_models(const ModelInfo& a, const ModelInfo& b, const CatalogRanks& ranks) {
  if (auto c = rank_of(ranks, a.id) <=> rank_of(ranks, b.id); c != 0) return c;
  if (auto c = b.is_recommended <=> a.is_recommended; c != 0) return c;
  if (auto c = total_order_key(b.accuracy_score) <=> total_order_key(a.accuracy_score); c != 0) return c;
  if (auto c = total_order_key(b.speed_score) <=> total_order_key(a.speed_score); c != 0) return c;
  const int names = a.name.compare(b.name);  // char_traits<char> compares as unsigned bytes
  return names < 0   ? std::strong_ordering::less
         : names > 0 ? std::strong_ordering::greater
                     : std::strong_ordering::equal;
}

std::strong_ordering compare_models(const ModelInfo& a, const ModelInfo& b) {
  return compare_models(a, b, catalog_ranks());
}

std::vector<std::string> normalize_language_codes(std::vector<std::string> codes) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (std::string& code : codes) {
    if (code == "zh-Hans" || code == "zh-Hant") code = "zh";
    if (seen.insert(code).second) out.push_back(std::move(code));
  }
  return out;
}

}  // namespace quorvel::catalog
