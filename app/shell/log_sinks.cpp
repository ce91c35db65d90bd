#include "shell/log_sinks.h"

#include <string_view>

#include "core/startup_values.h"
#include "shell/log_line_format.h"

namespace quorvel::shell {
namespace {

thread_local bool emitting_to_pages = false;

std::string line_of(const spdlog::details::log_msg& msg) {
  return format_log_line(msg.time, record_level(msg.level),
                         std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                         std::string_view(msg.payload.data(), msg.payload.size()));
}

}  // namespace

std::uint8_t record_level(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return core::kLevelTrace;
    case spdlog::level::debug:
      return core::kLevelDebug;
    case spdlog::level::info:
      return core::kLevelInfo;
    case spdlog::level::warn:
      return core::kLevelWarn;
    default:
      return core::kLevelError;
  }
}

ConsoleLogSink::ConsoleLogSink(ConsoleLogFilter filter, std::FILE* stream)
    : filter_(std::move(filter)), stream_(stream) {}

void ConsoleLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (!filter_.passes(std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                      record_level(msg.level)))
    return;
  const std::string line = line_of(msg);
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

void ConsoleLogSink::flush_() { std::fflush(stream_); }

FileLogSink::FileLogSink(std::unique_ptr<RotatingLogFile> file) : file_(std::move(file)) {}

void FileLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (record_level(msg.level) > core::effective_file_log_level()) return;
  file_->write(line_of(msg));
}

PageLogSink::PageLogSink(PageEventEmitter emit) : emit_(std::move(emit)) {}

void PageLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  const std::uint8_t level = record_level(msg.level);
  if (emitting_to_pages || !core::webview_log_enabled().load(std::memory_order_relaxed) ||
      level > core::effective_file_log_level())
    return;
  std::string line = line_of(msg);
  line.pop_back();  // the line end
  core::json::Json payload;
  payload["level"] = 6 - level;
  payload["message"] = std::move(line);
  struct EmittingGuard {
    EmittingGuard() { emitting_to_pages = true; }
    ~EmittingGuard() { emitting_to_pages = false; }
  } guard;
  emit_(kLogEventName, payload);
}

}  // namespace quorvel::shell
