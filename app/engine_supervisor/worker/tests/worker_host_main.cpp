// The worker's start-up and request loop over the real engine, with the test architecture
// registered: what `quorvel --transcribe-worker` runs, plus a model the tests can load.

#include <string_view>

#include "engine_supervisor/worker/engine_worker.h"
#include "engine_supervisor/worker/tests/test_architecture.h"

int main(int argc, char** argv) {
  register_worker_test_architecture();
  bool cpu_only = false;
  for (int i = 0; i < argc; ++i) cpu_only = cpu_only || std::string_view(argv[i]) == "--cpu-only";
  return quorvel::engine_supervisor::engine_worker_main(cpu_only);
}
