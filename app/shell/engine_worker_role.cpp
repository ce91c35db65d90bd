#include "shell/engine_worker_role.h"

#include <algorithm>
#include <cstdio>

#include "shell/process_arguments.h"

namespace quorvel::shell {

bool is_engine_worker_invocation(std::span<const std::string> arguments) {
  return arguments.size() > 1 && arguments[1] == kEngineWorkerArgument;
}

bool worker_wants_cpu_only(std::span<const std::string> arguments) {
  return std::any_of(arguments.begin(), arguments.end(), [](const auto& a) { return a == kCpuOnlyArgument; });
}

int run_engine_worker() {
  const bool cpu_only = worker_wants_cpu_only(process_arguments());
  // The worker's protocol loop is not part of this build: it cannot serve requests, so it fails the
  // way a worker that could not set up its protocol channel does.
  std::fprintf(stderr, "transcribe worker: the engine worker is not part of this build (cpu_only: %s)\n",
               cpu_only ? "true" : "false");
  return 2;
}

}  // namespace quorvel::shell
