#include "core/backend/run_memory.h"

#include <ggml-backend.h>

namespace zelcor {

RunMemory::RunMemory() : host_(ggml_backend_cpu_reusing_buffer_type_new()) {}

RunMemory::~RunMemory() { ggml_backend_cpu_reusing_buffer_type_free(host_); }

std::vector<ggml_backend_buffer_type*> RunMemory::buffer_types(
    const std::vector<ggml_backend*>& backends) const {
  std::vector<ggml_backend_buffer_type*> types;
  types.reserve(backends.size());
  for (ggml_backend* backend : backends) {
    ggml_backend_dev_t device = backend != nullptr ? ggml_backend_get_device(backend) : nullptr;
    const bool cpu = device != nullptr && ggml_backend_dev_type(device) == GGML_BACKEND_DEVICE_TYPE_CPU;
    types.push_back(cpu ? host_ : ggml_backend_get_default_buffer_type(backend));
  }
  return types;
}

}  // namespace zelcor
