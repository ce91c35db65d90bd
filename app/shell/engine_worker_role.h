#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorvel::shell {

inline constexpr std::string_view kEngineWorkerArgument = "--transcribe-worker";
inline constexpr std::string_view kCpuOnlyArgument = "--cpu-only";

// The worker role is chosen by the argument right after the program path, compared byte for byte.
bool is_engine_worker_invocation(std::span<const std::string> arguments);

// A worker is CPU-only when any argument equals `--cpu-only`.
bool worker_wants_cpu_only(std::span<const std::string> arguments);

// Entry of the engine-worker role; reads the process's own arguments and returns its exit status.
int run_engine_worker();

}  // namespace quorvel::shell
