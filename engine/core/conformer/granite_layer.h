#pragma once

#include <cstdint>

#include "core/sanm/shaw_block_attention.h"

struct ggml_context;
struct ggml_tensor;

// One conformer layer with block attention: half feed-forward, Shaw block attention, a convolution
// module that may halve the sequence, half feed-forward, output norm.
namespace zelcor::granite_conformer {

struct GraniteLayerWeights {
  ggml_tensor *norm_ff1_w = nullptr, *norm_ff1_b = nullptr;
  ggml_tensor *ff1_up_w = nullptr, *ff1_up_b = nullptr, *ff1_down_w = nullptr, *ff1_down_b = nullptr;
  ShawAttnWeights attn;
  ggml_tensor *norm_conv_w = nullptr, *norm_conv_b = nullptr;
  ggml_tensor *pw1_w = nullptr, *pw1_b = nullptr;        // [d, 2C], [2C]
  ggml_tensor* dw_w = nullptr;                           // [K, 1, C]
  ggml_tensor *bn_scale = nullptr, *bn_shift = nullptr;  // folded batch norm, [C]
  ggml_tensor *pw2_w = nullptr, *pw2_b = nullptr;        // [C, d], [d]
  ggml_tensor *norm_ff2_w = nullptr, *norm_ff2_b = nullptr;
  ggml_tensor *ff2_up_w = nullptr, *ff2_up_b = nullptr, *ff2_down_w = nullptr, *ff2_down_b = nullptr;
  ggml_tensor *norm_out_w = nullptr, *norm_out_b = nullptr;
};

struct GraniteLayerDims {
  int n_heads = 0;
  int head_dim = 0;
  int block_len = 0;    // frames per attention block
  int conv_kernel = 0;  // odd
};

// The graph inputs of the layer's input length t (see BlockGeometry).
struct GraniteBlockInputs {
  int64_t t = 0;
  int64_t n_blocks = 0;
  ggml_tensor* pad_mask = nullptr;    // [C, C, 1, n_blocks * B]
  ggml_tensor* zero_pad = nullptr;    // [d, n_blocks * C - t, B], null when no padding is needed
  ggml_tensor* frame_mask = nullptr;  // [1, t, B], null when every utterance is t frames long
  ggml_tensor* pos_rows = nullptr;    // I32 [2C - 1], from block_pos_rows
};

// Each module's result; all null when the attention could not be built (logged).
struct GraniteLayerOutput {
  ggml_tensor *post_ff1 = nullptr, *post_attn = nullptr, *post_conv = nullptr, *post_ff2 = nullptr;
  ggml_tensor* out = nullptr;
};

// x [d, t, B] -> [d, t', B]; with `halve`, the depthwise convolution has stride 2, the residual is
// pooled in pairs and t' = floor(t / 2), otherwise t' = t.
GraniteLayerOutput build_granite_layer(ggml_context* ctx, ggml_tensor* x, const GraniteLayerWeights& w,
                                       const GraniteLayerDims& dims, const GraniteBlockInputs& in,
                                       bool halve);

struct SelfConditioning {
  ggml_tensor* mid_logits = nullptr;  // ctc_w x + ctc_b
  ggml_tensor* probs = nullptr;       // softmax(mid_logits) over the classes
  ggml_tensor* injection = nullptr;   // bypass_w softmax(mid_logits) + bypass_b
  ggml_tensor* out = nullptr;         // x + injection
};

// Mid-encoder CTC feedback: the class posteriors projected back onto the hidden stream.
SelfConditioning build_self_conditioning(ggml_context* ctx, ggml_tensor* x, ggml_tensor* ctc_w,
                                         ggml_tensor* ctc_b, ggml_tensor* bypass_w, ggml_tensor* bypass_b);

}  // namespace zelcor::granite_conformer
