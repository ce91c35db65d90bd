#pragma once

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

namespace zelcor {

// Weights of a conformer convolution module (C channels, kernel K); optional ones may be null.
struct ConvModuleWeights {
  ggml_tensor* pw1_w = nullptr;     // [C, 2C]
  ggml_tensor* pw1_b = nullptr;     // [2C]
  ggml_tensor* dw_w = nullptr;      // [K, C]
  ggml_tensor* dw_b = nullptr;      // [C]
  ggml_tensor* pw2_w = nullptr;     // [C, C]
  ggml_tensor* pw2_b = nullptr;     // [C]
  ggml_tensor* bn_scale = nullptr;  // folded batch norm, [C]
  ggml_tensor* bn_shift = nullptr;
  ggml_tensor* conv_ln_w = nullptr;  // layer norm over channels, [C]
  ggml_tensor* conv_ln_b = nullptr;
};

struct ConvModuleOptions {
  int conv_kernel = 0;
  // Frames of padding before and after; when either is negative both become (K - 1) / 2.
  int conv_context_left = -1;
  int conv_context_right = -1;
  bool direct_pointwise = false;          // pointwise convolutions as plain products on [C, T, B]
  bool direct_depthwise = false;          // depthwise convolution with ggml_conv_2d_dw_direct
  // With direct pointwise products, symmetric padding and more than one frame: the whole module stays
  // [C, T, B] and the depthwise convolution runs channel-major (fast on the CPU backend).
  bool channels_last = false;
  bool conv_layer_norm = false;           // layer norm instead of the folded batch norm
  ggml_tensor* conv_time_mask = nullptr;  // [T], multiplied after the gating
  // Previous input frames of the depthwise convolution, [left context, C, B] (time fastest), used
  // as left context in place of zeros.
  ggml_tensor* conv_cache = nullptr;
  ggml_tensor* conv_cache_out = nullptr;  // receives the next cache, same shape
  ggml_cgraph* cache_graph = nullptr;     // graph to which cache-update copies are added
};

// Convolution module of a conformer layer: x [C, T, B] -> [C, T, B].
ggml_tensor* conformer_conv_module(ggml_context* ctx, ggml_tensor* x, const ConvModuleWeights& w,
                                   const ConvModuleOptions& o);

}  // namespace zelcor
