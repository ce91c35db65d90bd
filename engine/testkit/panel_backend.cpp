#include "testkit/panel_backend.h"

#include <ggml-backend.h>
#include <ggml.h>

#include "core/weights/panel_weights.h"
#include "testkit/cpu_backend.h"

namespace zelcor::testkit {

bool backend_holds_panels() {
  ggml_backend_t backend = cpu_backend_init(1);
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

}  // namespace zelcor::testkit
