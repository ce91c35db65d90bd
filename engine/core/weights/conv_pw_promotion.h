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

// On a CPU placement, gives every F16 tensor of `entries` an F32 twin of the same name and
// shape in one new CPU weight buffer and points the model's slot at it; entries of other types
// are left as they are. The new context and buffer go to `out_ctx` and `out_buffer` (NULL when
// nothing was promoted) and are freed with the model. 0, or 7 when memory runs out.
int promote_conv_pw_f16_to_f32(const Placement& placement, const std::vector<ConvPwPromotion>& entries,
                               const char* caller, ggml_context** out_ctx, ggml_backend_buffer_t* out_buffer);

}  // namespace zelcor
