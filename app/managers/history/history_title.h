#pragma once

// The title of a history row: its insert time in the local time zone, written the same in every
// locale, e.g. "January  5, 2025 -  3:07PM"; "Recording <timestamp>" when the time has no
// calendar date.

#include <cstdint>
#include <string>

namespace quorvel::managers::history {

std::string history_title(std::int64_t unix_seconds);

}  // namespace quorvel::managers::history
