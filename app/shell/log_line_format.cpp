#include "shell/log_line_format.h"

#include <ctime>

#include "core/startup_values.h"

namespace quorvel::shell {

std::string_view level_label(std::uint8_t level) {
  switch (level) {
    case core::kLevelError:
      return "ERROR";
    case core::kLevelWarn:
      return "WARN";
    case core::kLevelInfo:
      return "INFO";
    case core::kLevelDebug:
      return "DEBUG";
    default:
      return "TRACE";
  }
}

std::string format_log_line(std::chrono::system_clock::time_point time, std::uint8_t level,
                            std::string_view target, std::string_view message) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &local);
  std::string line(stamp);
  line += '[';
  line += level_label(level);
  line += "][";
  line += target;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

}  // namespace quorvel::shell
