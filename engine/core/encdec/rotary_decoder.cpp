#include "core/encdec/rotary_decoder.h"

#include <string>

#include <ggml.h>

#include "core/blocks/graph_helpers.h"
#include "core/blocks/partial_rope.h"

namespace zelcor {
namespace {

std::string block_name(size_t i, const char* suffix) {
  return "dec.blocks." + std::to_string(i) + "." + suffix;
}

}  // namespace

void add_rotary_decoder_entries(std::vector<TensorEntry>& entries, const RotaryDecoderShape& shape,
                                RotaryDecoderWeights& w) {
  const int64_t d = shape.d, f = shape.ffn;
  entries.push_back({"dec.token_embd.weight", TensorTypes::Matrix, {d, shape.vocab}, &w.token_embd});
  entries.push_back({"dec.final_norm.weight", TensorTypes::F32, {d}, &w.final_norm});
  w.blocks.assign(static_cast<size_t>(shape.layers), {});
  for (size_t i = 0; i < w.blocks.size(); ++i) {
    RotaryDecoderBlock& b = w.blocks[i];
    auto matrix = [&](const char* suffix, ggml_tensor** slot) {
      entries.push_back({block_name(i, suffix), TensorTypes::Matrix, {d, d}, slot});
    };
    entries.push_back({block_name(i, "norm_self.weight"), TensorTypes::F32, {d}, &b.norm_self});
    matrix("self_attn.q.weight", &b.self.q.w);
    matrix("self_attn.k.weight", &b.self.k.w);
    matrix("self_attn.v.weight", &b.self.v.w);
    matrix("self_attn.out.weight", &b.self.out.w);
    entries.push_back({block_name(i, "norm_cross.weight"), TensorTypes::F32, {d}, &b.norm_cross});
    matrix("cross_attn.q.weight", &b.cross.q.w);
    matrix("cross_attn.k.weight", &b.cross.k.w);
    matrix("cross_attn.v.weight", &b.cross.v.w);
    matrix("cross_attn.out.weight", &b.cross.out.w);
    entries.push_back({block_name(i, "norm_ffn.weight"), TensorTypes::F32, {d}, &b.norm_ffn});
    entries.push_back({block_name(i, "ffn.fc1.weight"), TensorTypes::Matrix, {d, 2 * f}, &b.fc1_w});
    entries.push_back({block_name(i, "ffn.fc1.bias"), TensorTypes::F32, {2 * f}, &b.fc1_b});
    entries.push_back({block_name(i, "ffn.fc2.weight"), TensorTypes::Matrix, {f, d}, &b.fc2_w});
    entries.push_back({block_name(i, "ffn.fc2.bias"), TensorTypes::F32, {d}, &b.fc2_b});
  }
}

ggml_tensor* gated_silu_ffn(ggml_context* ctx, ggml_tensor* x, ggml_tensor* fc1_w, ggml_tensor* fc1_b,
                            ggml_tensor* fc2_w, ggml_tensor* fc2_b) {
  ggml_tensor* u = linear(ctx, x, fc1_w, fc1_b);  // [2 ffn, n]
  // One node, SiLU of each row's second half times its first, in place of two copies, a SiLU and a product.
  return linear(ctx, ggml_swiglu_swapped(ctx, u), fc2_w, fc2_b);
}

RotaryDecoder::RotaryDecoder(const char* arch, const RotaryDecoderShape& shape, const RotaryDecoderWeights& w)
    : arch_(arch), shape_(shape), w_(w) {}

ggml_tensor* RotaryDecoder::embed(ggml_context* ctx, ggml_tensor* tokens, ggml_tensor* positions,
                                  EncDecTaps* taps) const {
  (void)positions;
  ggml_tensor* x = ggml_get_rows(ctx, w_.token_embd, tokens);
  if (taps != nullptr) taps->token_emb = debug_tap(x, "dec.token_emb");
  return x;
}

ggml_tensor* RotaryDecoder::self_norm(ggml_context* ctx, int layer, ggml_tensor* x) const {
  return norm_affine(ctx, x, block(layer).norm_self, nullptr);
}

ggml_tensor* RotaryDecoder::cross_norm(ggml_context* ctx, int layer, ggml_tensor* x) const {
  return norm_affine(ctx, x, block(layer).norm_cross, nullptr);
}

ggml_tensor* RotaryDecoder::feed_forward(ggml_context* ctx, int layer, ggml_tensor* x) const {
  const RotaryDecoderBlock& b = block(layer);
  return gated_silu_ffn(ctx, norm_affine(ctx, x, b.norm_ffn, nullptr), b.fc1_w, b.fc1_b, b.fc2_w, b.fc2_b);
}

ggml_tensor* RotaryDecoder::head(ggml_context* ctx, ggml_tensor* x, EncDecTaps* taps) const {
  ggml_tensor* normed = norm_affine(ctx, x, w_.final_norm, nullptr);
  if (taps != nullptr) taps->out_before_head = debug_tap(normed, "dec.out_before_head");
  return mul_mat_acc32(ctx, w_.output != nullptr ? w_.output : w_.token_embd, normed);
}

ggml_tensor* RotaryDecoder::rotate(ggml_context* ctx, ggml_tensor* heads, ggml_tensor* positions) const {
  return partial_rope(ctx, heads, positions, shape_.rope_dims, shape_.rope_theta);
}

int32_t RotaryDecoder::attention_head_dim() const {
  const int32_t hd = shape_.d / shape_.heads;
  return shape_.padded_head_dim > hd ? shape_.padded_head_dim : hd;
}

}  // namespace zelcor
