#pragma once

#include <cstdint>

#include <ggml.h>

// Small graph-building routines shared by the encoder blocks.
namespace zelcor {

// Names a non-null tensor; returns it.
ggml_tensor* set_tensor_name(ggml_tensor* tensor, const char* name);

// A new tensor named `name` and marked as a graph input; null when the context gives none.
ggml_tensor* graph_input(ggml_context* ctx, ggml_type type, int64_t ne0, int64_t ne1, int64_t ne2,
                         int64_t ne3, const char* name);

// Names an intermediate result and keeps it as a graph output while tensor dumping is on.
ggml_tensor* debug_tap(ggml_tensor* tensor, const char* name);

// weight x, accumulating in F32 when the weight is F16.
ggml_tensor* mul_mat_acc32(ggml_context* ctx, ggml_tensor* weight, ggml_tensor* x);

// weight x + bias (bias may be null), accumulating in F32 for an F16 weight.
ggml_tensor* linear(ggml_context* ctx, ggml_tensor* x, ggml_tensor* weight, ggml_tensor* bias);

// Layer norm over dimension 0 (epsilon 1e-5), times the weight, plus the bias (either may be null).
ggml_tensor* norm_affine(ggml_context* ctx, ggml_tensor* x, ggml_tensor* weight, ggml_tensor* bias);

// Half-step feed-forward: x + 0.5 (W2 SiLU(W1 norm_affine(x) + b1) + b2); biases may be null.
ggml_tensor* ff_half_residual(ggml_context* ctx, ggml_tensor* x, ggml_tensor* norm_w, ggml_tensor* norm_b,
                              ggml_tensor* up_w, ggml_tensor* up_b, ggml_tensor* down_w, ggml_tensor* down_b);

}  // namespace zelcor
