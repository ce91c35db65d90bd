#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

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

}  // namespace quorvel::shell
