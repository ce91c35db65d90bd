#pragma once

// Calendar dates in the system's local time zone (TZ), as "YYYY-MM-DD".

#include <cstdint>
#include <string>

namespace quorvel::orvana {

// The local date of the instant `unix_seconds`.
std::string local_date_key(std::int64_t unix_seconds);

// The local date `days` calendar days before the local date of `unix_seconds`.
std::string local_date_key_days_before(std::int64_t unix_seconds, int days);

}  // namespace quorvel::orvana
