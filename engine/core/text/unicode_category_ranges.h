#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zelcor::unicode {

// One run of code points sharing a category flag word: it starts at `first` and lasts
// until the next entry's `first`.
struct CategoryRange {
  uint32_t first;
  uint16_t flags;
};

// Run-length form of the Unicode 15.1 general categories, sorted by `first`, starting at
// U+0000 and ending with a sentinel at U+110000 with flags 0.
inline constexpr size_t kCategoryRangeCount = 2273;
extern const std::array<CategoryRange, kCategoryRangeCount> kCategoryRanges;

}  // namespace zelcor::unicode
