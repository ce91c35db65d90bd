#pragma once

#include <cstdint>
#include <vector>

#include "core/sanm/sanm_block.h"

struct ggml_context;
struct ggml_tensor;

// The SAN-M encoder stack of the filterbank recognisers: a first layer from the feature width to
// d_model ("enc.encoders0.0"), n_blocks - 1 layers ("enc.encoders.%d"), a norm ("enc.after_norm"),
// tp_blocks further layers ("enc.tp_encoders.%d") and a last norm ("enc.tp_norm").
namespace zelcor::sanm {

struct SanmStackDims {
  int32_t n_blocks = 0;
  int32_t tp_blocks = 0;
  int32_t d_model = 0;
  int32_t d_input = 0;
  int32_t n_heads = 0;
  int32_t d_ff = 0;
  int32_t kernel_size = 0;
};

// 0, or 4 with "<caller>: encoder hparams invalid (...)" (n_blocks below 2, tp_blocks below 0, a width
// or the head count below 1, an even or non-positive kernel) or "<caller>: encoder d_model (%d) not
// divisible by n_heads (%d)".
int check_sanm_stack_dims(const SanmStackDims& dims, const char* caller);

struct SanmStackWeights {
  SanmLayer first;
  std::vector<SanmLayer> layers;  // n_blocks - 1
  ggml_tensor* after_norm_w = nullptr;
  ggml_tensor* after_norm_b = nullptr;
  std::vector<SanmLayer> tp_layers;  // tp_blocks
  ggml_tensor* tp_norm_w = nullptr;
  ggml_tensor* tp_norm_b = nullptr;
};

// Binds the 13 tensors of the layer `prefix` with input width `width` (norms F32, products of the
// matrix types, the memory kernel [kernel_size, 1, d_model] F32 or F16): false after a refusal
// logged with `caller`.
bool bind_sanm_layer(ggml_context* ctx, const char* prefix, int64_t width, const SanmStackDims& dims,
                     SanmLayer& layer, const char* caller);

// Binds the whole stack in file order: 0, or 4 at the first refusal.
int bind_sanm_stack(ggml_context* ctx, const SanmStackDims& dims, const char* caller, SanmStackWeights& w);

// The weights that only the stack's products read, for alloc_panel_weights: each layer's attention
// and feed-forward matrices (the memory kernels are convolved, the norms and biases added).
std::vector<ggml_tensor*> sanm_product_weights(const SanmStackWeights& w);

// The named intermediate results of the stack; null where the stack has no such layer. The middle
// and last taps of a stack of c layers are layers c / 2 and c - 1, each only when it is not an
// earlier tap.
struct SanmStackTaps {
  ggml_tensor* first = nullptr;       // "enc.encoders0.0.out"
  ggml_tensor* layer0 = nullptr;      // "enc.encoders.0.out"
  ggml_tensor* mid = nullptr;         // "enc.encoders.%d.out"
  ggml_tensor* last = nullptr;        // "enc.encoders.%d.out"
  ggml_tensor* after_norm = nullptr;  // "enc.after_norm.out"
  ggml_tensor* tp0 = nullptr;         // "enc.tp_encoders.0.out"
  ggml_tensor* tp_mid = nullptr;      // "enc.tp_encoders.%d.out"
  ggml_tensor* tp_last = nullptr;     // "enc.tp_encoders.%d.out"
  ggml_tensor* tp_norm = nullptr;     // "enc.tp_norm.out", the stack's output
};

// Runs the stack over x [d_input, T, B] and returns [d_model, T, B]. The taps are named and marked as
// outputs while dumping.
ggml_tensor* build_sanm_stack(ggml_context* ctx, ggml_tensor* x, const SanmStackWeights& w,
                              const SanmOptions& options, SanmStackTaps& taps);

}  // namespace zelcor::sanm
