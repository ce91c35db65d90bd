#include "testkit/panel_backend.h"

#include <ggml-backend.h>
#include <ggml.h>

#include "core/weights/panel_weights.h"
#include "testkit/cpu_backend.h"

namespace zelcor::testkit {
namespace {

bool holds_panels(ggml_backend_t backend) {
  if (backend == nullptr) return false;
  ggml_init_params params{ggml_tensor_overhead() * 2, nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* w = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 64, 64);
  ggml_backend_buffer_t buffer = alloc_panel_weights(backend, {w});
  const bool holds = buffer != nullptr;
  if (buffer != nullptr) ggml_backend_buffer_free(buffer);
  ggml_free(ctx);
  ggml_backend_free(backend);
  return holds;
}

}  // namespace

bool backend_holds_panels() { return holds_panels(cpu_backend_init(1)); }

std::vector<const CpuModule*> panel_cpu_modules() {
  std::vector<const CpuModule*> modules;
  for (const CpuModule& module : runnable_cpu_modules()) {
    if (holds_panels(cpu_module_backend_init(module, 1))) modules.push_back(&module);
  }
  return modules;
}

}  // namespace zelcor::testkit
