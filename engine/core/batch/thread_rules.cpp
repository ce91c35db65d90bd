#include "core/batch/thread_rules.h"

#include <ggml-backend.h>
#include <sched.h>

#include <algorithm>
#include <thread>

namespace zelcor {

int hardware_threads() {
  // The affinity mask, not the machine: under taskset or a container's CPU set the engine must
  // not start more threads than it may run at once.
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof(mask), &mask) == 0) return std::max(1, CPU_COUNT(&mask));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void cap_default_backend_threads(ggml_backend_t backend) {
  constexpr int kGgmlDefaultThreads = 4;
  const int usable = hardware_threads();
  if (backend != nullptr && usable < kGgmlDefaultThreads) set_backend_threads(backend, usable);
}

int resolve_n_threads(int requested, int hardware) {
  hardware = std::max(1, hardware);
  return requested >= 1 && requested < hardware ? requested : hardware;
}

bool set_backend_threads(ggml_backend_t backend, int n) {
  ggml_backend_dev_t device = ggml_backend_get_device(backend);
  ggml_backend_reg_t reg = device != nullptr ? ggml_backend_dev_backend_reg(device) : nullptr;
  if (reg == nullptr) return false;
  auto set_threads = reinterpret_cast<ggml_backend_set_n_threads_t>(
      ggml_backend_reg_get_proc_address(reg, "ggml_backend_set_n_threads"));
  if (set_threads == nullptr) return false;
  set_threads(backend, n);
  return true;
}

int set_backend_n_threads(ggml_backend_sched* sched, int n, int hardware) {
  if (n < 1) n = std::min(std::max(1, hardware), 8);
  if (sched == nullptr) return n;
  for (int i = 0; i < ggml_backend_sched_get_n_backends(sched); ++i) {
    set_backend_threads(ggml_backend_sched_get_backend(sched, i), n);
  }
  return n;
}

}  // namespace zelcor
