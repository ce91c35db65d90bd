#include "core/encdec/encoder_block_weights.h"

#include <string>

namespace zelcor {

void add_encoder_block_entries(std::vector<TensorEntry>& entries, const EncoderBlockShape& shape,
                               std::vector<EncoderBlockWeights>& blocks) {
  const int64_t e = shape.width, a = shape.attention_width, f = shape.ffn;
  blocks.assign(static_cast<size_t>(shape.layers > 0 ? shape.layers : 0), {});
  for (size_t i = 0; i < blocks.size(); ++i) {
    EncoderBlockWeights& b = blocks[i];
    const std::string p = "enc.blocks." + std::to_string(i) + ".";
    entries.push_back({p + "norm_attn.weight", TensorTypes::F32, {e}, &b.norm_attn});
    entries.push_back({p + "attn.q.weight", TensorTypes::Matrix, {e, a}, &b.q});
    entries.push_back({p + "attn.k.weight", TensorTypes::Matrix, {e, a}, &b.k});
    entries.push_back({p + "attn.v.weight", TensorTypes::Matrix, {e, a}, &b.v});
    entries.push_back({p + "attn.out.weight", TensorTypes::Matrix, {a, e}, &b.out});
    entries.push_back({p + "norm_ffn.weight", TensorTypes::F32, {e}, &b.norm_ffn});
    entries.push_back({p + "ffn.fc1.weight", TensorTypes::Matrix, {e, f}, &b.fc1_w});
    entries.push_back({p + "ffn.fc1.bias", TensorTypes::F32, {f}, &b.fc1_b});
    entries.push_back({p + "ffn.fc2.weight", TensorTypes::Matrix, {f, e}, &b.fc2_w});
    entries.push_back({p + "ffn.fc2.bias", TensorTypes::F32, {e}, &b.fc2_b});
  }
}

}  // namespace zelcor
