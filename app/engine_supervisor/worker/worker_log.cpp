#include "engine_supervisor/worker/worker_log.h"

#include <unistd.h>

#include <cerrno>

namespace quorvel::engine_supervisor {

namespace {

std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    default: return "ERROR";
  }
}

void write_ignoring_errors(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<core::log::Level> parse_worker_log_level(const char* value) {
  using core::log::Level;
  if (!value) return Level::Info;
  const std::string name = lower_ascii(value);
  if (name == "off") return std::nullopt;
  if (name == "error") return Level::Error;
  if (name == "warn") return Level::Warn;
  if (name == "info") return Level::Info;
  if (name == "debug") return Level::Debug;
  if (name == "trace") return Level::Trace;
  return Level::Info;
}

std::mutex& stderr_lock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::string_view> split_log_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

void WorkerLogger::log(const spdlog::details::log_msg& msg) {
  const std::string_view text(msg.payload.data(), msg.payload.size());
  const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
  std::lock_guard guard(stderr_lock());
  for (const auto line : split_log_lines(text)) {
    std::string out;
    out.reserve(line.size() + target.size() + 10);
    out += '\x01';
    out += level_text(msg.level);
    out += '\t';
    out += target;
    out += '\t';
    out += line;
    out += '\n';
    write_ignoring_errors(out);
  }
}

void WorkerLogger::flush() { std::lock_guard guard(stderr_lock()); }

void install_worker_logger(std::optional<core::log::Level> max_level) {
  static std::once_flag installed;
  std::call_once(installed, [&] {
    core::log::add_sink(std::make_shared<WorkerLogger>());
    if (max_level) {
      core::log::set_max_verbosity(*max_level);
    } else {
      core::log::set_filter([](std::string_view, core::log::Level) { return false; });
    }
  });
}

}  // namespace quorvel::engine_supervisor
