#include "binding/log_bridge.h"

#include <optional>

#include "binding/native_text.h"
#include "core/log.h"

namespace quorvel::zelcor {

namespace {

std::optional<core::log::Level> level_of(int level) {
  switch (level) {
    case ZELCOR_LOG_INFO: return core::log::Level::Info;
    case ZELCOR_LOG_WARN: return core::log::Level::Warn;
    case ZELCOR_LOG_ERROR: return core::log::Level::Error;
    case ZELCOR_LOG_DEBUG: return core::log::Level::Debug;
    case ZELCOR_LOG_CONT: return core::log::Level::Info;
    default: return std::nullopt;
  }
}

}  // namespace

void log_bridge(int level, const char* message, void* /*user_data*/) {
  if (!message) return;
  const auto mapped = level_of(level);
  if (!mapped || !core::log::enabled(kEngineLogTarget, *mapped)) return;
  try {
    std::string text = cstr_to_string(message);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    core::log::write(*mapped, kEngineLogTarget, text);
  } catch (...) {
    // A line that cannot be formatted is lost; nothing may escape into the engine.
  }
}

void install_log_bridge() { ::zelcor_log_set(&log_bridge, nullptr); }

}  // namespace quorvel::zelcor
