#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include <functional>
#include <string_view>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include "core/json_value.h"

#include "shell/console_log_filter.h"
#include "shell/rotating_log_file.h"

namespace quorvel::shell {

// The level of a record on the 1 (error) to 5 (trace) scale.
std::uint8_t record_level(spdlog::level::level_enum level);

// Writes the records that the console filter passes to a stream (standard output or error).
class ConsoleLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  ConsoleLogSink(ConsoleLogFilter filter, std::FILE* stream);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  ConsoleLogFilter filter_;
  std::FILE* stream_;
};

// Writes the records at or above `file_log_level` to a rotating log file.
class FileLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FileLogSink(std::unique_ptr<RotatingLogFile> file);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::unique_ptr<RotatingLogFile> file_;
};

// The event that carries log records to the web pages.
inline constexpr std::string_view kLogEventName = "log://log";

// Sends an event to every web page; called from whichever thread writes a record.
using PageEventEmitter = std::function<void(std::string_view event, const core::json::Json& payload)>;

// Sends the records at or above `file_log_level` to the web pages as "log://log" {level, message}
// (level 1 trace ... 5 error) while `webview_log_enabled` is on. Records written while the emitter
// itself runs on the same thread are not sent again, so an emitter that logs cannot recurse.
class PageLogSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  explicit PageLogSink(PageEventEmitter emit);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  PageEventEmitter emit_;
};

}  // namespace quorvel::shell
