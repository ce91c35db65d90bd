#include "core/api/containment.h"
#include "core/api/ggml_timer.h"
#include "core/api/record_copy.h"
#include "core/backend/backend_modules.h"
#include "core/model/arch_ops.h"
#include "core/model/arch_registry.h"
#include "core/model/model.h"
#include "core/model/model_loader.h"
#include "zelcor.h"

extern "C" {

ZELCOR_API zelcor_status zelcor_model_load_file(const char* path, const zelcor_model_load_params* params,
                                                zelcor_model** out) {
  if (out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  *out = nullptr;
  const int status = zelcor::contain_status("zelcor_model_load_file", [&] {
    zelcor::init_ggml_timer_once();
    if (int status = zelcor::load_backend_modules()) return status;
    return zelcor::load_model_file(path, params, out);
  });
  if (status != ZELCOR_OK && *out != nullptr) {
    delete *out;
    *out = nullptr;
  }
  return status;
}

ZELCOR_API void zelcor_model_free(zelcor_model* model) { delete model; }

ZELCOR_API zelcor_status zelcor_model_get_capabilities(const zelcor_model* model, zelcor_capabilities* out) {
  if (model == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (int status = zelcor::check_output_record(out, ZELCOR_CAPABILITIES_MIN_SIZE)) return status;
  zelcor::copy_output_record(model->caps, out);
  return ZELCOR_OK;
}

ZELCOR_API int zelcor_model_supports(const zelcor_model* model, unsigned feature) {
  if (model == nullptr || feature > 63) return 0;
  return static_cast<int>((model->feature_bits >> feature) & 1u);
}

ZELCOR_API int zelcor_architecture_supported(const char* name) {
  if (name == nullptr) return 0;
  return zelcor::find_architecture(name) != nullptr ? 1 : 0;
}

ZELCOR_API const char* zelcor_model_arch_string(const zelcor_model* model) {
  if (model == nullptr || model->ops == nullptr || model->ops->name == nullptr) return "";
  return model->ops->name;
}

ZELCOR_API const char* zelcor_model_variant_string(const zelcor_model* model) {
  return model != nullptr ? model->variant.c_str() : "";
}

ZELCOR_API const char* zelcor_model_backend(const zelcor_model* model) {
  return model != nullptr ? model->backend_name.c_str() : "";
}

}  // extern "C"
