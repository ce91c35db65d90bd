#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::core {

// Log level limits on one scale: 0 off, 1 error, 2 warn, 3 info, 4 debug, 5 trace.
inline constexpr std::uint8_t kLevelOff = 0;
inline constexpr std::uint8_t kLevelError = 1;
inline constexpr std::uint8_t kLevelWarn = 2;
inline constexpr std::uint8_t kLevelInfo = 3;
inline constexpr std::uint8_t kLevelDebug = 4;
inline constexpr std::uint8_t kLevelTrace = 5;

// Limit of the file and web-page log targets; initially debug. Values above trace read as trace.
std::atomic<std::uint8_t>& file_log_level();
std::uint8_t effective_file_log_level();

// Whether log records are also sent to the web pages; initially off.
std::atomic<bool>& webview_log_enabled();

// The raw HF_HOME found at start (absent when unset). The first store wins; later ones are dropped.
void store_startup_hf_home(std::optional<std::string> value);
// nullopt while nothing was stored; otherwise the stored value, itself optional.
std::optional<std::optional<std::string>> startup_hf_home();

}  // namespace quorvel::core
