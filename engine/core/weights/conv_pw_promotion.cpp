#include "core/weights/conv_pw_promotion.h"

#include <ggml-alloc.h>

#include <cstdint>

#include "core/api/log.h"
#include "core/backend/guarded_free.h"
#include "core/backend/placement.h"
#include "zelcor.h"

namespace zelcor {

int promote_conv_pw_f16_to_f32(const Placement& placement, const std::vector<ConvPwPromotion>& entries,
                               const char* caller, ggml_context** out_ctx, ggml_backend_buffer_t* out_buffer,
                               const PromotionOptions& options) {
  *out_ctx = nullptr;
  *out_buffer = nullptr;
  std::vector<ConvPwPromotion> sources;
  for (const ConvPwPromotion& e : entries) {
    if (e.slot != nullptr && e.tensor != nullptr && e.tensor->type == options.source) sources.push_back(e);
  }
  const bool device_ok = !options.cpu_only || placement.primary_kind == ZELCOR_DEVICE_KIND_CPU;
  if (placement.primary == nullptr || !device_ok || sources.empty()) return ZELCOR_OK;

  ggml_init_params params{sources.size() * ggml_tensor_overhead() + 256, nullptr, true};
  ggml_context* ctx = ggml_init(params);
  if (ctx == nullptr) return ZELCOR_ERR_OUT_OF_MEMORY;
  std::vector<ggml_tensor*> twins;
  for (const ConvPwPromotion& e : sources) {
    ggml_tensor* twin = ggml_new_tensor(ctx, GGML_TYPE_F32, ggml_n_dims(e.tensor), e.tensor->ne);
    if (twin == nullptr) {
      ggml_free(ctx);
      return ZELCOR_ERR_OUT_OF_MEMORY;
    }
    ggml_set_name(twin, ggml_get_name(e.tensor));
    twins.push_back(twin);
  }
  ggml_backend_buffer_t buffer =
      ggml_backend_alloc_ctx_tensors_from_buft(ctx, ggml_backend_get_default_buffer_type(placement.primary));
  if (buffer == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: %s promotion buffer alloc failed", caller, options.buffer_label);
    ggml_free(ctx);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  ggml_backend_buffer_set_usage(buffer, GGML_BACKEND_BUFFER_USAGE_WEIGHTS);

  const ggml_to_float_t to_float = ggml_get_type_traits(options.source)->to_float;
  if (to_float == nullptr) {
    log_printf(ZELCOR_LOG_WARN, "%s: no %s to_float trait — skipping %s promotion", caller,
               ggml_type_name(options.source), options.skipped_label);
    guarded_buffer_free(buffer);
    ggml_free(ctx);
    return ZELCOR_OK;
  }
  std::vector<uint8_t> stored;
  std::vector<float> full;
  for (size_t i = 0; i < sources.size(); ++i) {
    const int64_t n = ggml_nelements(sources[i].tensor);
    stored.resize(ggml_nbytes(sources[i].tensor));
    full.resize(static_cast<size_t>(n));
    ggml_backend_tensor_get(sources[i].tensor, stored.data(), 0, stored.size());
    to_float(stored.data(), full.data(), n);
    ggml_backend_tensor_set(twins[i], full.data(), 0, full.size() * sizeof(float));
    *sources[i].slot = twins[i];
  }
  log_printf(ZELCOR_LOG_INFO, "%s: promoted %zu %s", caller, sources.size(), options.promoted_label);
  *out_ctx = ctx;
  *out_buffer = buffer;
  return ZELCOR_OK;
}

}  // namespace zelcor
