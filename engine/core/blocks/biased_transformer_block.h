#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/weights/tensor_table.h"

struct ggml_tensor;

namespace zelcor {

// The tensors of a transformer block whose projections all carry a bias: a layer norm and the
// attention's q, k, v and out projections, a layer norm and a two-layer feed-forward.
struct BiasedTransformerBlock {
  ggml_tensor* norm_attn_w = nullptr;
  ggml_tensor* norm_attn_b = nullptr;
  ggml_tensor* q_w = nullptr;
  ggml_tensor* q_b = nullptr;
  ggml_tensor* k_w = nullptr;
  ggml_tensor* k_b = nullptr;
  ggml_tensor* v_w = nullptr;
  ggml_tensor* v_b = nullptr;
  ggml_tensor* out_w = nullptr;
  ggml_tensor* out_b = nullptr;
  ggml_tensor* norm_ffn_w = nullptr;
  ggml_tensor* norm_ffn_b = nullptr;
  ggml_tensor* fc1_w = nullptr;
  ggml_tensor* fc1_b = nullptr;
  ggml_tensor* fc2_w = nullptr;
  ggml_tensor* fc2_b = nullptr;
};

// The file's tensors of one block, in binding order: `prefix` followed by norm_attn.{weight,bias},
// attn.{q,k,v,out}.{weight,bias}, norm_ffn.{weight,bias}, ffn.fc1.{weight,bias} and
// ffn.fc2.{weight,bias}; attention [width, width], fc1 [width, ffn_dim], fc2 [ffn_dim, width]. Norms
// and biases are F32; the matrices take any weight type.
std::vector<TensorEntry> biased_transformer_block_entries(const std::string& prefix, int64_t width,
                                                          int64_t ffn_dim, BiasedTransformerBlock& block);

}  // namespace zelcor
