#include "core/log_capture.h"

namespace quorvel::core::log {

namespace {

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    default: return Level::Error;
  }
}

}  // namespace

void CapturingSink::sink_it_(const spdlog::details::log_msg& msg) {
  CapturedRecord record{std::string(msg.logger_name.data(), msg.logger_name.size()), from_spdlog(msg.level),
                        std::string(msg.payload.data(), msg.payload.size())};
  std::lock_guard lock(records_mutex_);
  records_.push_back(std::move(record));
}

std::vector<CapturedRecord> CapturingSink::records() const {
  std::lock_guard lock(records_mutex_);
  return records_;
}

std::vector<std::string> CapturingSink::messages(Level level) const {
  std::lock_guard lock(records_mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_) {
    if (r.level == level) out.push_back(r.message);
  }
  return out;
}

bool CapturingSink::contains(Level level, std::string_view message) const {
  std::lock_guard lock(records_mutex_);
  for (const auto& r : records_) {
    if (r.level == level && r.message == message) return true;
  }
  return false;
}

void CapturingSink::clear() {
  std::lock_guard lock(records_mutex_);
  records_.clear();
}

}  // namespace quorvel::core::log
