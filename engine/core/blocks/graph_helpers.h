#pragma once

struct ggml_context;
struct ggml_tensor;

// Small graph-building routines shared by the encoder blocks.
namespace zelcor {

// Names a non-null tensor; returns it.
ggml_tensor* set_tensor_name(ggml_tensor* tensor, const char* name);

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
