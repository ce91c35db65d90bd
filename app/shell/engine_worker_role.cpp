#include "shell/engine_worker_role.h"

#include <algorithm>
#include "engine_supervisor/worker/engine_worker.h"
#include "shell/process_arguments.h"

namespace quorvel::shell {

bool is_engine_worker_invocation(std::span<const std::string> arguments) {
  return arguments.size() > 1 && arguments[1] == kEngineWorkerArgument;
}

bool worker_wants_cpu_only(std::span<const std::string> arguments) {
  return std::any_of(arguments.begin(), arguments.end(), [](const auto& a) { return a == kCpuOnlyArgument; });
}

int run_engine_worker() {
  return engine_supervisor::engine_worker_main(worker_wants_cpu_only(process_arguments()));
}

}  // namespace quorvel::shell
