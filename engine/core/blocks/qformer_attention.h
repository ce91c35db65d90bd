#pragma once

#include <cstdint>

struct ggml_context;
struct ggml_tensor;

// Query-former attention: a few learned queries read a window of frames.
namespace zelcor {

// Queries q [P, Lq, B] over keys and values k, v [P, Lk, B] (already projected; P = n_heads *
// head_dim), independently per window B and head: softmax(k^T q / sqrt(head_dim)) weights the
// values, with no mask. Result [P, Lq, B], head 0 first in each column.
ggml_tensor* qformer_attention(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v,
                               int64_t n_heads, int64_t head_dim);

}  // namespace zelcor
