#pragma once

#include <functional>
#include <string>
#include <vector>

#include "testkit/reference_ops.h"

// The SAN-M encoder layer in double precision with plain loops, written from the layer's description
// rather than from the engine's graph: layer norms with epsilon 1e-12, self-attention whose values
// also pass through a centred depthwise memory convolution, a ReLU feed-forward. Weights are in ggml
// order: a weight [in, out] is `out` rows of `in`.
namespace zelcor::testkit::ref {

struct SanmLayerRef {
  Vec norm1_w, norm1_b, qkv_w, qkv_b, out_w, out_b, fsmn_w, norm2_w, norm2_b, fc1_w, fc1_b, fc2_w, fc2_b;
};

// One row normalised with epsilon 1e-12, times the weight, plus the bias.
Vec sanm_norm(const Vec& x, const Vec& w, const Vec& b);

// The layer over rows x; without `residual` the attention output replaces its input (a first layer
// that changes the width).
std::vector<Vec> sanm_layer(const std::vector<Vec>& x, const SanmLayerRef& l, int d, int heads, int kernel,
                            bool residual);

// The encoder stack: "enc.encoders0.0", n_blocks - 1 layers "enc.encoders.<i>", "enc.after_norm",
// tp_blocks layers "enc.tp_encoders.<i>" and "enc.tp_norm".
struct SanmStackRef {
  SanmLayerRef first;
  std::vector<SanmLayerRef> layers;
  Vec after_norm_w, after_norm_b;
  std::vector<SanmLayerRef> tp_layers;
  Vec tp_norm_w, tp_norm_b;
  int d_model = 0, heads = 0, kernel = 0;
};

// The stack's tensors by their file names, read through `values`.
SanmStackRef sanm_stack_ref(const std::function<Vec(const std::string&)>& values, int n_blocks, int tp_blocks,
                            int d_model, int heads, int kernel);

// The stack over rows x (already scaled and with positions): rows of d_model.
std::vector<Vec> sanm_stack(const SanmStackRef& stack, std::vector<Vec> x);

// Adds the encoder's sinusoidal encoding of positions 1, 2, ... to rows x scaled by `scale`.
void add_sanm_positions(std::vector<Vec>& x, double scale);

}  // namespace zelcor::testkit::ref
