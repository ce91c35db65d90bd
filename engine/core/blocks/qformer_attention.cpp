#include "core/blocks/qformer_attention.h"

#include <cmath>

#include <ggml.h>

#include "core/blocks/head_attention.h"

namespace zelcor {
namespace {

// [P, L, B] split into heads: [head_dim, L, n_heads, B].
ggml_tensor* split_heads(ggml_context* ctx, ggml_tensor* x, int64_t n_heads, int64_t head_dim) {
  if (!ggml_is_contiguous(x)) x = ggml_cont(ctx, x);
  x = ggml_reshape_4d(ctx, x, head_dim, n_heads, x->ne[1], x->ne[2]);
  return ggml_permute(ctx, x, 0, 2, 1, 3);
}

}  // namespace

ggml_tensor* qformer_attention(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v,
                               int64_t n_heads, int64_t head_dim) {
  const float scale = 1.0f / std::sqrt(static_cast<float>(head_dim));
  return attend_heads(ctx, split_heads(ctx, q, n_heads, head_dim), split_heads(ctx, k, n_heads, head_dim),
                      split_heads(ctx, v, n_heads, head_dim), nullptr, scale, head_dim, false);
}

}  // namespace zelcor
