#include "core/model/weight_load.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <gguf.h>

#include "core/api/log.h"
#include "core/backend/placement.h"
#include "core/limits/tensor_data_rules.h"
#include "core/model/model.h"
#include "core/model/model_file.h"
#include "core/weights/gguf_tensor_data.h"

namespace zelcor {

GgufHandle::~GgufHandle() {
  if (ctx != nullptr) gguf_free(ctx);
}

int64_t elapsed_us(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

int read_optional_f32_table(const ModelFile& file, const char* name, size_t count, const char* caller,
                            std::vector<float>& out) {
  const int read = read_f32_tensor_checked(file.gguf, file.path.c_str(), name, count, caller, out);
  return read == kF32TensorRead || read == kF32TensorAbsent ? ZELCOR_OK : ZELCOR_ERR_GGUF_LOAD;
}

int load_model_weights(const ModelFile& file, const zelcor_model_load_params* params, const char* caller,
                       const WeightLoadSteps& steps, zelcor_model& model, ggml_context** weights_ctx,
                       ggml_backend_buffer** weights_buffer) {
  if (int status = require_tensor_data_in_file(file.gguf, file.path.c_str(), caller)) return status;
  GgufHandle gguf;
  gguf_init_params init{};
  init.no_alloc = true;
  init.ctx = weights_ctx;
  gguf.ctx = gguf_init_from_file(file.path.c_str(), init);
  if (gguf.ctx == nullptr || *weights_ctx == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (steps.bind) {
    if (int status = steps.bind(*weights_ctx)) return status;
  }

  Placement placement;
  const int request = params != nullptr ? params->backend : ZELCOR_BACKEND_AUTO;
  auto* device = params != nullptr ? reinterpret_cast<ggml_backend_dev_t>(params->device) : nullptr;
  if (int status = select_model_device(request, device, caller, placement)) return status;
  assign_placement(model, placement);
  if (steps.placed) steps.placed();

  *weights_buffer = ggml_backend_alloc_ctx_tensors(*weights_ctx, model.backend);
  if (*weights_buffer == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: ggml_backend_alloc_ctx_tensors failed", caller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  ggml_backend_buffer_set_usage(*weights_buffer, GGML_BACKEND_BUFFER_USAGE_WEIGHTS);
  return load_gguf_tensor_data(file.path.c_str(), gguf.ctx, *weights_ctx, caller);
}

}  // namespace zelcor
