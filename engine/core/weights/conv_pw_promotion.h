#pragma once

#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

namespace zelcor {

struct Placement;

// A model tensor to promote: where the model keeps its pointer, and the tensor it points at.
struct ConvPwPromotion {
  ggml_tensor** slot = nullptr;
  ggml_tensor* tensor = nullptr;
};

// Which tensors are promoted, where, and the words of the log lines:
//   "<caller>: <buffer_label> promotion buffer alloc failed" (error),
//   "<caller>: no <source type name> to_float trait — skipping <skipped_label> promotion" (warning),
//   "<caller>: promoted <count> <promoted_label>" (info).
struct PromotionOptions {
  ggml_type source = GGML_TYPE_F16;
  bool cpu_only = true;  // off: on a placement of any device kind
  const char* buffer_label = "conv_pw f32";
  const char* skipped_label = "conv pw";
  const char* promoted_label = "conv pointwise weights from F16 → F32 for CPU backend";
};

// Gives every entry of the source type (F16 unless `options` say otherwise) an F32 twin of the
// same name and shape in one new weight buffer on the primary backend and points the model's slot
// at it; entries of other types are left as they are. Nothing is promoted without a primary
// backend, or off the CPU when the options keep it to the CPU. The new context and buffer go to
// `out_ctx` and `out_buffer` (NULL when nothing was promoted) and are freed with the model. 0, or
// 7 when memory runs out.
int promote_conv_pw_f16_to_f32(const Placement& placement, const std::vector<ConvPwPromotion>& entries,
                               const char* caller, ggml_context** out_ctx, ggml_backend_buffer_t* out_buffer,
                               const PromotionOptions& options = {});

}  // namespace zelcor
