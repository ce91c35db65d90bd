#pragma once

#include <string>

namespace zelcor::bench {

// The one-minute load average of the machine, and whether it exceeds the machine's hardware threads:
// figures taken then are shared with other work.
struct MachineLoad {
  double average = 0;
  bool loaded = false;
};
MachineLoad machine_load();

// The processor, its hardware threads, this process's CPU affinity and load, the file of the CPU
// backend module ggml loaded (e.g. "libggml-cpu-zen4.so") and that module's instruction-set features.
// Loads the backend modules first.
std::string machine_report();

}  // namespace zelcor::bench
