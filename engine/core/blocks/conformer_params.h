#pragma once

#include <ggml.h>

#include "core/blocks/conv_module.h"

namespace zelcor {

// Weights of one conformer layer (d_model D, n_heads H, head_dim D / H); optional ones may be null.
struct ConformerWeights : ConvModuleWeights {
  ggml_tensor *ff1_norm_w = nullptr, *ff1_norm_b = nullptr;
  ggml_tensor *ff1_w1 = nullptr, *ff1_b1 = nullptr;  // D -> d_ff
  ggml_tensor *ff1_w2 = nullptr, *ff1_b2 = nullptr;  // d_ff -> D
  ggml_tensor *att_norm_w = nullptr, *att_norm_b = nullptr;
  ggml_tensor *q_w = nullptr, *q_b = nullptr, *k_w = nullptr, *k_b = nullptr;
  ggml_tensor *v_w = nullptr, *v_b = nullptr, *out_w = nullptr, *out_b = nullptr;
  ggml_tensor* pos_w = nullptr;       // position projection, no bias
  ggml_tensor* pos_bias_u = nullptr;  // [head_dim, H], added to the queries for the content scores
  ggml_tensor* pos_bias_v = nullptr;  // [head_dim, H], added to the queries for the position scores
  ggml_tensor *conv_norm_w = nullptr, *conv_norm_b = nullptr;
  ggml_tensor *ff2_norm_w = nullptr, *ff2_norm_b = nullptr;
  ggml_tensor *ff2_w1 = nullptr, *ff2_b1 = nullptr;
  ggml_tensor *ff2_w2 = nullptr, *ff2_b2 = nullptr;
  ggml_tensor *out_norm_w = nullptr, *out_norm_b = nullptr;
};

struct ConformerOptions : ConvModuleOptions {
  int d_model = 0;
  int n_heads = 1;
  bool use_flash = false;  // allow ggml_flash_attn_ext for offline self-attention
  // Type of keys and values for flash attention; GGML_TYPE_COUNT: F16, or unchanged when k_w is F32.
  ggml_type flash_kv_type = GGML_TYPE_COUNT;
  // Limited attention context in frames: on when both are >= 0.
  int att_context_left = -1;
  int att_context_right = -1;
  int att_mask_mode = 0;                 // 1: att_mask is added and the context limit is not applied
  ggml_tensor* att_mask = nullptr;       // additive, [T_kv, T_q, 1 or H, B]
  ggml_tensor* att_bias_mask = nullptr;  // additive, used in every mode
  // Cached normalised attention inputs [D, n_cache, B] and the tensor receiving the next cache.
  ggml_tensor* att_cache = nullptr;
  ggml_tensor* att_cache_out = nullptr;
  // Cached projected keys and values [D, n_cache, B] (used instead of att_cache).
  ggml_tensor *k_cache = nullptr, *v_cache = nullptr;
  ggml_tensor *k_cache_out = nullptr, *v_cache_out = nullptr;
  ggml_tensor* pos_proj = nullptr;  // precomputed pos_w x position embeddings
};

// Called after each sub-layer with the stage "after_ff1", "after_attn", "after_conv", "after_ff2", "out".
struct ConformerTaps {
  void (*callback)(void* user_data, const char* stage, ggml_tensor* tensor, ggml_context* ctx) = nullptr;
  void* user_data = nullptr;
};

}  // namespace zelcor
