#pragma once

// One page of history entries, highest id first.

#include <cstdint>
#include <vector>

#include "core/json_value.h"
#include "managers/history/history_entry.h"

namespace quorvel::managers::history {

// The largest page a caller gets, whatever limit it asks for.
inline constexpr std::uint64_t kMaxHistoryPage = 100;

struct PaginatedHistory {
  std::vector<HistoryEntry> entries;
  // At least one entry with a lower id exists beyond this page.
  bool has_more = false;
};

// {"entries": [...], "has_more": bool}
core::json::Json to_json(const PaginatedHistory& page);

}  // namespace quorvel::managers::history
