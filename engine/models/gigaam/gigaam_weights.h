#pragma once

#include <vector>

#include <ggml.h>

#include "models/gigaam/gigaam_hparams.h"

namespace zelcor::gigaam {

// One conformer layer's tensors, in file order.
struct GigaamLayerWeights {
  ggml_tensor *norm_ff1_w = nullptr, *norm_ff1_b = nullptr;
  ggml_tensor *ff1_linear1_w = nullptr, *ff1_linear1_b = nullptr;
  ggml_tensor *ff1_linear2_w = nullptr, *ff1_linear2_b = nullptr;
  ggml_tensor *norm_conv_w = nullptr, *norm_conv_b = nullptr;
  ggml_tensor *conv_pointwise1_w = nullptr, *conv_pointwise1_b = nullptr;  // weight as the matrix [d, 2d]
  ggml_tensor *conv_depthwise_w = nullptr, *conv_depthwise_b = nullptr;
  ggml_tensor *conv_ln_w = nullptr, *conv_ln_b = nullptr;
  ggml_tensor *conv_pointwise2_w = nullptr, *conv_pointwise2_b = nullptr;  // weight as the matrix [d, d]
  ggml_tensor *norm_attn_w = nullptr, *norm_attn_b = nullptr;
  ggml_tensor *attn_q_w = nullptr, *attn_q_b = nullptr;
  ggml_tensor *attn_k_w = nullptr, *attn_k_b = nullptr;
  ggml_tensor *attn_v_w = nullptr, *attn_v_b = nullptr;
  ggml_tensor *attn_out_w = nullptr, *attn_out_b = nullptr;
  ggml_tensor *norm_ff2_w = nullptr, *norm_ff2_b = nullptr;
  ggml_tensor *ff2_linear1_w = nullptr, *ff2_linear1_b = nullptr;
  ggml_tensor *ff2_linear2_w = nullptr, *ff2_linear2_b = nullptr;
  ggml_tensor *norm_out_w = nullptr, *norm_out_b = nullptr;
};

// The model's tensors; only those of the file's head kind are bound.
struct GigaamWeights {
  ggml_tensor* mel_filterbank = nullptr;
  ggml_tensor* window = nullptr;
  ggml_tensor *subs_conv0_w = nullptr, *subs_conv0_b = nullptr;
  ggml_tensor *subs_conv2_w = nullptr, *subs_conv2_b = nullptr;
  std::vector<GigaamLayerWeights> layers;
  GigaamHeadTensors head;  // predictor, joint and CTC tensors
};

// Binds and checks every tensor the hyperparameters call for (names, types, shapes): 0, or 4
// at the first refusal (logged).
int build_gigaam_weights(ggml_context* ctx, const GigaamHParams& hp, GigaamWeights& w);

}  // namespace zelcor::gigaam
