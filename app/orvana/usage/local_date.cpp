#include "orvana/usage/local_date.h"

#include <ctime>

namespace quorvel::orvana {
namespace {

std::string format_date(const std::tm& local) {
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return std::string(text, n);
}

}  // namespace

std::string local_date_key(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  localtime_r(&t, &local);
  return format_date(local);
}

std::string local_date_key_days_before(std::int64_t unix_seconds, int days) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  localtime_r(&t, &local);
  // Noon of the earlier day, normalised by mktime: daylight-saving shifts cannot move it a day.
  local.tm_mday -= days;
  local.tm_hour = 12;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  const std::time_t earlier = std::mktime(&local);
  std::tm normalised{};
  localtime_r(&earlier, &normalised);
  return format_date(normalised);
}

}  // namespace quorvel::orvana
