#pragma once

#include <cstdint>

struct ggml_context;
struct ggml_tensor;

// Multi-head scaled dot-product attention over per-head views.
namespace zelcor {

// The width heads of `head_dim` values are zero-padded to for attention: the next multiple of
// `multiple`, or head_dim itself when `multiple` is below 1.
int64_t padded_head_dim(int64_t head_dim, int64_t multiple);

// The width heads attend at on a backend of `device_kind` (a zelcor_device_kind): padded_head_dim
// for the kernels that want it, the head's own width on the CPU, whose attention takes any width (the
// padding's zeros leave the result unchanged, and padding every head of a cache costs each step more
// than the whole attention).
int64_t attention_head_width(int64_t head_dim, int64_t multiple, int32_t device_kind);

// The largest multiple a file may ask heads to be padded to: attention kernels want multiples of some
// tens of values, and a larger one only multiplies the attention's memory.
inline constexpr int64_t kMaxHeadPaddingMultiple = 256;

// Queries [hd, n, H, B] over keys and values [hd, n_kv, H, B] (views of any strides; F32 or F16
// keys and values), with an additive F16 mask [n_kv, n, 1, B] or none, scores scaled by `scale`.
// With `padded_hd` above hd, queries, keys and values are zero-padded to that width first and the
// outputs cut back, which leaves the result unchanged. `flash` selects ggml_flash_attn_ext, else a
// product, a softmax and a product. One query over F32 keys and values (a decoder step of one
// sequence) always takes the product, the softmax and an outer product with the values, which read
// the keys and values in place: flash attention would pack them, or visit them key by key, for that
// one query, and the second product would copy the values transposed. Result [hd * H, n, B], head 0
// first in each column.
ggml_tensor* attend_heads(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v,
                          ggml_tensor* mask, float scale, int64_t padded_hd, bool flash);

}  // namespace zelcor
