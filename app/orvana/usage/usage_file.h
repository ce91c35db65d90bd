#pragma once

// The per-day usage counters and their file `usage_stats.json`: one compact object
// {"days":{"2025-01-02":{"dictations":1,"chars":2}}} with the days in ascending order.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel::orvana {

struct DayCounts {
  std::uint32_t dictations = 0;
  // Unicode scalar values of the delivered texts, trimmed.
  std::uint64_t chars = 0;
  bool operator==(const DayCounts&) const = default;
};

// By local date "YYYY-MM-DD", in byte order.
using UsageDays = std::map<std::string, DayCounts>;

// Compact, without a final line break.
std::string encode_usage_file(const UsageDays& days);

// The days, or why the text is not a usage file: `days` and both counts are required, counts are
// integers in their range, a member named twice in the top object or in a day's counts is an
// error (a repeated day key: the later one wins), other members are ignored.
std::variant<UsageDays, std::string> decode_usage_file(std::string_view text);

}  // namespace quorvel::orvana
