#pragma once

#include <cstdint>
#include <vector>

#include "core/encdec/enc_dec_decoder.h"
#include "core/weights/tensor_table.h"

// An encoder-decoder decoder without position table: rotary self-attention over part of each head,
// cross-attention, a gated SiLU feed-forward, norms without bias and projections without bias.
//   dec.token_embd.weight                           [d, vocab]
//   dec.final_norm.weight                           [d]
//   dec.blocks.<i>.norm_self.weight                 [d]
//   dec.blocks.<i>.self_attn.{q,k,v,out}.weight     [d, d]
//   dec.blocks.<i>.norm_cross.weight                [d]
//   dec.blocks.<i>.cross_attn.{q,k,v,out}.weight    [d, d]
//   dec.blocks.<i>.norm_ffn.weight                  [d]
//   dec.blocks.<i>.ffn.fc1.weight, .bias            [d, 2 ffn], [2 ffn]   (value half, then gate half)
//   dec.blocks.<i>.ffn.fc2.weight, .bias            [ffn, d], [d]
namespace zelcor {

struct RotaryDecoderShape {
  int32_t d = 0;
  int32_t heads = 0;
  int32_t layers = 0;
  int32_t ffn = 0;
  int32_t vocab = 0;
  int32_t rope_dims = 0;  // rotated values of each head (partial_rope_dims)
  float rope_theta = 10000.0f;
  int32_t padded_head_dim = 0;  // attention head width; d / heads when not wider
};

struct RotaryDecoderBlock {
  ggml_tensor* norm_self = nullptr;
  EncDecAttention self;
  ggml_tensor* norm_cross = nullptr;
  EncDecAttention cross;
  ggml_tensor* norm_ffn = nullptr;
  ggml_tensor* fc1_w = nullptr;
  ggml_tensor* fc1_b = nullptr;
  ggml_tensor* fc2_w = nullptr;
  ggml_tensor* fc2_b = nullptr;
};

struct RotaryDecoderWeights {
  ggml_tensor* token_embd = nullptr;
  ggml_tensor* final_norm = nullptr;
  ggml_tensor* output = nullptr;  // null: the head is the token embedding
  std::vector<RotaryDecoderBlock> blocks;
};

// Appends the token embedding, the final norm and every block's tensors, block by block in the
// order listed above, with their slots in `w` (whose blocks are sized here).
void add_rotary_decoder_entries(std::vector<TensorEntry>& entries, const RotaryDecoderShape& shape,
                                RotaryDecoderWeights& w);

class RotaryDecoder : public EncDecDecoder {
 public:
  RotaryDecoder(const char* arch, const RotaryDecoderShape& shape, const RotaryDecoderWeights& w);

  const char* arch() const override { return arch_; }
  int32_t width() const override { return shape_.d; }
  int32_t heads() const override { return shape_.heads; }
  int32_t layers() const override { return shape_.layers; }
  bool log_softmax() const override { return true; }

  ggml_tensor* embed(ggml_context* ctx, ggml_tensor* tokens, ggml_tensor* positions,
                     EncDecTaps* taps) const override;
  ggml_tensor* self_norm(ggml_context* ctx, int layer, ggml_tensor* x) const override;
  ggml_tensor* cross_norm(ggml_context* ctx, int layer, ggml_tensor* x) const override;
  const EncDecAttention& self_attention(int layer) const override { return block(layer).self; }
  const EncDecAttention& cross_attention(int layer) const override { return block(layer).cross; }
  ggml_tensor* feed_forward(ggml_context* ctx, int layer, ggml_tensor* x) const override;
  ggml_tensor* head(ggml_context* ctx, ggml_tensor* x, EncDecTaps* taps) const override;
  ggml_tensor* rotate(ggml_context* ctx, ggml_tensor* heads, ggml_tensor* positions) const override;
  int32_t attention_head_dim() const override;

 private:
  const RotaryDecoderBlock& block(int layer) const { return w_.blocks[static_cast<size_t>(layer)]; }

  const char* arch_;
  RotaryDecoderShape shape_;
  const RotaryDecoderWeights& w_;
};

// The gated feed-forward: u = fc1 x + b1 [2 ffn, n]; fc2 (SiLU(u[ffn:]) * u[:ffn]) + b2.
ggml_tensor* gated_silu_ffn(ggml_context* ctx, ggml_tensor* x, ggml_tensor* fc1_w, ggml_tensor* fc1_b,
                            ggml_tensor* fc2_w, ggml_tensor* fc2_b);

}  // namespace zelcor
