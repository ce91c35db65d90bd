#pragma once

#include <array>

struct ggml_context;
struct ggml_tensor;

namespace zelcor {

// Weights of the depthwise-separable subsampling by 8 (C channels, 3 x 3 kernels).
struct SubsamplingWeights {
  ggml_tensor* conv0_w = nullptr;  // [3, 3, 1, C], stride 2
  ggml_tensor* conv0_b = nullptr;
  ggml_tensor* conv2_w = nullptr;  // depthwise [3, 3, 1, C], stride 2
  ggml_tensor* conv2_b = nullptr;
  ggml_tensor* conv3_w = nullptr;  // pointwise [1, 1, C, C]
  ggml_tensor* conv3_b = nullptr;
  ggml_tensor* conv5_w = nullptr;  // depthwise [3, 3, 1, C], stride 2
  ggml_tensor* conv5_b = nullptr;
  ggml_tensor* conv6_w = nullptr;  // pointwise [1, 1, C, C]
  ggml_tensor* conv6_b = nullptr;
  ggml_tensor* out_w = nullptr;  // [F' * C, d_model]
  ggml_tensor* out_b = nullptr;
};

struct SubsamplingOptions {
  bool direct_conv0 = false;      // first convolution with ggml_conv_2d_direct
  bool direct_depthwise = false;  // depthwise convolutions with ggml_conv_2d_dw_direct
  bool causal = false;            // zero padding of 2 before and 1 after instead of 1 on each side
  // Every stage on [C, F, T, B] (channels contiguous): the first convolution as im2col and one product,
  // the depthwise ones on the CPU's channels-last kernel and the pointwise ones as products. Takes
  // precedence over direct_conv0 and direct_depthwise.
  bool channels_last = false;
};

// The valid-frame masks after each stage, "pre_encode.valid_mask.s1" to ".s3": graph inputs
// (F32, [1, T_s, 1, B]) that the caller fills with 1 for valid and 0 for padded frames.
using SubsamplingMasks = std::array<ggml_tensor*, 3>;

// mel [T, n_mels, B] -> [d_model, T', B]. With a debug prefix every step is named "prefix.step".
// When F' * C differs from the width out_w expects, logs an error naming `encoder_name`
// ("conformer" when null) and returns null.
ggml_tensor* conv_subsampling(ggml_context* ctx, const SubsamplingWeights& w, ggml_tensor* mel,
                              const SubsamplingOptions& o, const char* debug_prefix, const char* encoder_name,
                              SubsamplingMasks* masks);

}  // namespace zelcor
