#pragma once

// The worker's log sink: every record becomes marked lines on standard error,
// 0x01 LEVEL \t TARGET \t TEXT \n, which the parent tells apart from native output.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/sink.h>

#include "core/log.h"

namespace quorvel::engine_supervisor {

inline constexpr std::string_view kWorkerLogTarget = "quorvel_lib::engine_supervisor::worker";
inline constexpr core::log::Logger kWorkerLog{kWorkerLogTarget};
inline constexpr const char* kWorkerLogVariable = "KESTRIN_TRANSCRIBE_WORKER_LOG";

// The maximum level named by the environment value: off, error, warn, info, debug or trace in any
// case, without blanks. Empty result means off; unset, invalid UTF-8 or other texts give info.
std::optional<core::log::Level> parse_worker_log_level(const char* value);

// Held while a record is written, and by the reader thread before it ends the process.
std::mutex& stderr_lock();

// Lines of a message: each ends at a line feed, which (with a carriage return just before it) is
// not part of the line; no empty line after a final line feed; an empty text has no lines.
std::vector<std::string_view> split_log_lines(std::string_view text);

class WorkerLogger final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override;
  void flush() override;
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

// Installs WorkerLogger as the process's log sink and admits records up to `max_level` (none for
// off). Only the first call in a process has an effect.
void install_worker_logger(std::optional<core::log::Level> max_level);

}  // namespace quorvel::engine_supervisor
