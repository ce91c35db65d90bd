#pragma once

// Logging facade. A record carries a target (the module path of its origin, such as
// "quorvel_lib::managers::audio"), a level and a formatted message, and goes to every added
// sink whose own level admits it. Sinks are spdlog sinks; the target reaches them as the
// logger name (pattern flag %n).
//
//   namespace qlog = quorvel::core::log;
//   constexpr qlog::Logger logger{"quorvel_lib::managers::audio"};
//   logger.info("Opened device {} at {} Hz", name, rate);
//   qlog::warn("quorvel_lib::shell", "tray unavailable: {}", error);

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <spdlog/sinks/sink.h>

namespace quorvel::core::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);
spdlog::level::level_enum to_spdlog(Level level);

using SinkPtr = std::shared_ptr<spdlog::sinks::sink>;
using SinkId = std::uint64_t;

SinkId add_sink(SinkPtr sink);
void remove_sink(SinkId id);

// Decides which records are written at all; by default every record is.
using Filter = std::function<bool(std::string_view target, Level level)>;
void set_filter(Filter filter);
// A filter admitting records at `level` and above, whatever their target.
void set_max_verbosity(Level level);
bool enabled(std::string_view target, Level level);

// Writes one record, already formatted.
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(target, level)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Trace, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Error, target, format, std::forward<Args>(args)...);
}

// A fixed target, so a module writes `logger.info(...)`.
class Logger {
 public:
  constexpr explicit Logger(std::string_view target) : target_(target) {}
  std::string_view target() const noexcept { return target_; }

  template <typename... Args>
  void trace(fmt::format_string<Args...> format, Args&&... args) const {
    record(Level::Trace, target_, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) const {
    record(Level::Debug, target_, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) const {
    record(Level::Info, target_, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void warn(fmt::format_string<Args...> format, Args&&... args) const {
    record(Level::Warn, target_, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) const {
    record(Level::Error, target_, format, std::forward<Args>(args)...);
  }

 private:
  std::string_view target_;
};

// Adds a sink for the lifetime of the object.
class ScopedSink {
 public:
  explicit ScopedSink(SinkPtr sink) : id_(add_sink(std::move(sink))) {}
  ~ScopedSink() { remove_sink(id_); }
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  SinkId id_;
};

}  // namespace quorvel::core::log
