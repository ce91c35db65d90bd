#pragma once

namespace quorvel::zelcor {

inline constexpr const char* kEngineLogTarget = "zelcor_engine";

// The engine's log callback: forwards each engine line, trailing line feeds removed, to the
// program's log under the target "zelcor_engine". Levels other than 1 to 5 are dropped.
void log_bridge(int level, const char* message, void* user_data);

// Installs log_bridge as the engine's log callback.
void install_log_bridge();

}  // namespace quorvel::zelcor
