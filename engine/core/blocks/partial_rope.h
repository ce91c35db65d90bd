#pragma once

#include <cstdint>

struct ggml_context;
struct ggml_tensor;

// Rotary position embedding over the leading part of each head.
namespace zelcor {

// The rotated values of a head: trunc(head_dim x factor), rounded down to an even count.
int32_t partial_rope_dims(int32_t head_dim, float factor);

// Normal-mode rotary embedding (neighbouring pairs rotate) of the first n_dims values of each head
// of x [hd, H, n] at `positions` (I32 [n]), base `theta`; the other values pass unchanged. With
// n_dims 0 x is returned as it is.
ggml_tensor* partial_rope(ggml_context* ctx, ggml_tensor* x, ggml_tensor* positions, int32_t n_dims,
                          float theta);

}  // namespace zelcor
