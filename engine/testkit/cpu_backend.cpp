#include "cpu_backend.h"

#include "core/backend/backend_modules.h"
#include "core/batch/thread_rules.h"

namespace zelcor::testkit {
namespace {

ggml_backend_dev_t cpu_device() {
  zelcor::load_backend_modules();
  return ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
}

}  // namespace

ggml_backend_t cpu_backend_init(int n_threads) {
  ggml_backend_dev_t device = cpu_device();
  ggml_backend_t backend = device != nullptr ? ggml_backend_dev_init(device, nullptr) : nullptr;
  if (backend != nullptr && n_threads > 0) zelcor::set_backend_threads(backend, n_threads);
  if (n_threads <= 0) zelcor::cap_default_backend_threads(backend);
  return backend;
}

ggml_backend_buffer_type_t cpu_buffer_type() {
  ggml_backend_dev_t device = cpu_device();
  return device != nullptr ? ggml_backend_dev_buffer_type(device) : nullptr;
}

ggml_status cpu_graph_compute(ggml_cgraph* graph, int n_threads) {
  ggml_backend_t backend = cpu_backend_init(n_threads);
  if (backend == nullptr) return GGML_STATUS_FAILED;
  const ggml_status status = ggml_backend_graph_compute(backend, graph);
  ggml_backend_free(backend);
  return status;
}

}  // namespace zelcor::testkit
