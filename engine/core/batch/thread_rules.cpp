#include "core/batch/thread_rules.h"

#include <ggml-backend.h>

#include <algorithm>
#include <thread>

namespace zelcor {

int hardware_threads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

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
