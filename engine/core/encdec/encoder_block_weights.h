#pragma once

#include <cstdint>
#include <vector>

#include "core/weights/tensor_table.h"

struct ggml_tensor;

// The encoder block of norms without bias, self-attention projections without bias and a biased
// feed-forward, of width e, attention width a and feed-forward width f:
//   enc.blocks.<i>.norm_attn.weight           [e]
//   enc.blocks.<i>.attn.{q,k,v}.weight        [e, a]
//   enc.blocks.<i>.attn.out.weight            [a, e]
//   enc.blocks.<i>.norm_ffn.weight            [e]
//   enc.blocks.<i>.ffn.fc1.weight, .bias      [e, f], [f]
//   enc.blocks.<i>.ffn.fc2.weight, .bias      [f, e], [e]
namespace zelcor {

struct EncoderBlockWeights {
  ggml_tensor* norm_attn = nullptr;
  ggml_tensor* q = nullptr;  // [e, a]
  ggml_tensor* k = nullptr;
  ggml_tensor* v = nullptr;
  ggml_tensor* out = nullptr;  // [a, e]
  ggml_tensor* norm_ffn = nullptr;
  ggml_tensor* fc1_w = nullptr;
  ggml_tensor* fc1_b = nullptr;
  ggml_tensor* fc2_w = nullptr;
  ggml_tensor* fc2_b = nullptr;
};

struct EncoderBlockShape {
  int64_t layers = 0;
  int64_t width = 0;            // e
  int64_t attention_width = 0;  // a: heads x head size
  int64_t ffn = 0;              // f
};

// Appends every block's tensors, block by block in the order listed above, with their slots in
// `blocks` (sized here to shape.layers).
void add_encoder_block_entries(std::vector<TensorEntry>& entries, const EncoderBlockShape& shape,
                               std::vector<EncoderBlockWeights>& blocks);

}  // namespace zelcor
