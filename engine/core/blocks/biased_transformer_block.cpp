#include "core/blocks/biased_transformer_block.h"

namespace zelcor {

std::vector<TensorEntry> biased_transformer_block_entries(const std::string& prefix, int64_t width,
                                                          int64_t ffn_dim, BiasedTransformerBlock& block) {
  using T = TensorTypes;
  const int64_t d = width, f = ffn_dim;
  BiasedTransformerBlock& b = block;
  const std::string& p = prefix;
  return {
      {p + "norm_attn.weight", T::F32, {d}, &b.norm_attn_w},
      {p + "norm_attn.bias", T::F32, {d}, &b.norm_attn_b},
      {p + "attn.q.weight", T::Matrix, {d, d}, &b.q_w},
      {p + "attn.q.bias", T::F32, {d}, &b.q_b},
      {p + "attn.k.weight", T::Matrix, {d, d}, &b.k_w},
      {p + "attn.k.bias", T::F32, {d}, &b.k_b},
      {p + "attn.v.weight", T::Matrix, {d, d}, &b.v_w},
      {p + "attn.v.bias", T::F32, {d}, &b.v_b},
      {p + "attn.out.weight", T::Matrix, {d, d}, &b.out_w},
      {p + "attn.out.bias", T::F32, {d}, &b.out_b},
      {p + "norm_ffn.weight", T::F32, {d}, &b.norm_ffn_w},
      {p + "norm_ffn.bias", T::F32, {d}, &b.norm_ffn_b},
      {p + "ffn.fc1.weight", T::Matrix, {d, f}, &b.fc1_w},
      {p + "ffn.fc1.bias", T::F32, {f}, &b.fc1_b},
      {p + "ffn.fc2.weight", T::Matrix, {f, d}, &b.fc2_w},
      {p + "ffn.fc2.bias", T::F32, {d}, &b.fc2_b},
  };
}

}  // namespace zelcor
