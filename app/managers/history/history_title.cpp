#include "managers/history/history_title.h"

#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace quorvel::managers::history {

namespace {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

}  // namespace

std::string history_title(std::int64_t unix_seconds) {
  const auto fallback = [unix_seconds] { return fmt::format("Recording {}", unix_seconds); };
  if (unix_seconds < std::numeric_limits<std::time_t>::min() ||
      unix_seconds > std::numeric_limits<std::time_t>::max()) {
    return fallback();
  }
  const std::time_t time = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr || local.tm_mon < 0 || local.tm_mon > 11) return fallback();

  const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  return fmt::format("{} {:>2}, {:04} - {:>2}:{:02}{}", kMonths[local.tm_mon], local.tm_mday,
                     static_cast<long long>(local.tm_year) + 1900, hour12, local.tm_min,
                     local.tm_hour < 12 ? "AM" : "PM");
}

}  // namespace quorvel::managers::history
