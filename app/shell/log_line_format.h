#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::shell {

// "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message" and a line end, in local time.
std::string format_log_line(std::chrono::system_clock::time_point time, std::uint8_t level,
                            std::string_view target, std::string_view message);

// ERROR, WARN, INFO, DEBUG or TRACE for the levels 1 to 5.
std::string_view level_label(std::uint8_t level);

}  // namespace quorvel::shell
