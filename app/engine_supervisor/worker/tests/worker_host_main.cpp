// The worker's start-up and request loop over the real engine, with the test architecture
// registered: what `quorvel --transcribe-worker` runs, plus a model the tests can load and the
// scripted behaviours of worker_script.h.

#include <cstdlib>
#include <string_view>

#include "engine_supervisor/worker/engine_worker.h"
#include "engine_supervisor/worker/tests/scripted_peer.h"
#include "engine_supervisor/worker/tests/test_architecture.h"
#include "engine_supervisor/worker/tests/worker_script.h"

int main(int argc, char** argv) {
  bool cpu_only = false;
  for (int i = 0; i < argc; ++i) cpu_only = cpu_only || std::string_view(argv[i]) == "--cpu-only";
  WorkerScript script = parse_worker_script(std::getenv(kWorkerScriptVariable), cpu_only);
  if (script.peer && !(cpu_only && *script.peer == "hello-error")) return run_scripted_peer(*script.peer);
  register_worker_test_architecture(std::move(script));
  return quorvel::engine_supervisor::engine_worker_main(cpu_only);
}
