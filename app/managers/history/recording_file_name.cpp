#include "managers/history/recording_file_name.h"

#include <ctime>

#include <fmt/format.h>

namespace quorvel::managers::history {

namespace {

std::string utc_stamp(std::chrono::system_clock::time_point now) {
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(now);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(millis);
  const std::time_t time = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}.{:03}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, (millis - seconds).count());
}

}  // namespace

std::string recording_file_name(std::chrono::system_clock::time_point now) {
  return fmt::format("orvana-{}.wav", utc_stamp(now));
}

std::string failed_recording_file_name(std::chrono::system_clock::time_point now) {
  return fmt::format("{}{}.wav", kFailedRecordingPrefix, utc_stamp(now));
}

std::string retry_recording_file_name(std::chrono::system_clock::time_point now) {
  return fmt::format("{}{}.wav", kRetryRecordingPrefix, utc_stamp(now));
}

bool is_single_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace quorvel::managers::history
