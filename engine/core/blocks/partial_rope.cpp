#include "core/blocks/partial_rope.h"

#include <ggml.h>

namespace zelcor {

int32_t partial_rope_dims(int32_t head_dim, float factor) {
  const int32_t dims = static_cast<int32_t>(static_cast<double>(head_dim) * static_cast<double>(factor));
  return dims - dims % 2;
}

ggml_tensor* partial_rope(ggml_context* ctx, ggml_tensor* x, ggml_tensor* positions, int32_t n_dims,
                          float theta) {
  if (n_dims <= 0) return x;
  return ggml_rope_ext(ctx, x, positions, nullptr, n_dims, GGML_ROPE_TYPE_NORMAL, 0, theta, 1.0f, 0.0f, 1.0f,
                       32.0f, 1.0f);
}

}  // namespace zelcor
