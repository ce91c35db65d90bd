#include "models/moonshine/moonshine_weights.h"

#include <string>

#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::moonshine {

RotaryDecoderShape moonshine_decoder_shape(const MoonshineHParams& hp) {
  RotaryDecoderShape shape;
  shape.d = hp.dec_d_model;
  shape.heads = hp.dec_n_heads;
  shape.layers = hp.dec_n_layers;
  shape.ffn = hp.dec_ffn_dim;
  shape.vocab = hp.vocab_size;
  const int32_t hd = moonshine_head_dim(hp, hp.dec_n_heads);
  shape.rope_dims = moonshine_rope_dims(hp, hd);
  shape.rope_theta = hp.rope_theta;
  shape.padded_head_dim = moonshine_padded_head_dim(hp, hd);
  return shape;
}

int bind_moonshine_weights(ggml_context* ctx, const MoonshineHParams& hp, MoonshineWeights& w) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const int64_t d = hp.enc_d_model, f = hp.enc_ffn_dim;
  const int64_t c0 = hp.stem_channels[0], c1 = hp.stem_channels[1], c2 = hp.stem_channels[2];
  const std::vector<int32_t>& k = hp.stem_kernel_sizes;
  std::vector<TensorEntry> entries = {
      {"enc.conv.0.weight", TensorTypes::Conv, {k[0], 1, c0}, &w.conv0_w},
      {"enc.conv.1.weight", TensorTypes::Conv, {k[1], c0, c1}, &w.conv1_w},
      {"enc.conv.1.bias", TensorTypes::F32, {c1}, &w.conv1_b},
      {"enc.conv.2.weight", TensorTypes::Conv, {k[2], c1, c2}, &w.conv2_w},
      {"enc.conv.2.bias", TensorTypes::F32, {c2}, &w.conv2_b},
      {"enc.conv.norm.weight", TensorTypes::F32, {d}, &w.norm_w},
      {"enc.conv.norm.bias", TensorTypes::F32, {d}, &w.norm_b},
      {"enc.final_norm.weight", TensorTypes::F32, {d}, &w.enc_final_norm},
  };
  w.enc_blocks.assign(static_cast<size_t>(hp.enc_n_layers), {});
  for (size_t i = 0; i < w.enc_blocks.size(); ++i) {
    MoonshineEncoderBlock& b = w.enc_blocks[i];
    const std::string p = "enc.blocks." + std::to_string(i) + ".";
    entries.push_back({p + "norm_attn.weight", TensorTypes::F32, {d}, &b.norm_attn});
    entries.push_back({p + "attn.q.weight", TensorTypes::Matrix, {d, d}, &b.q});
    entries.push_back({p + "attn.k.weight", TensorTypes::Matrix, {d, d}, &b.k});
    entries.push_back({p + "attn.v.weight", TensorTypes::Matrix, {d, d}, &b.v});
    entries.push_back({p + "attn.out.weight", TensorTypes::Matrix, {d, d}, &b.out});
    entries.push_back({p + "norm_ffn.weight", TensorTypes::F32, {d}, &b.norm_ffn});
    entries.push_back({p + "ffn.fc1.weight", TensorTypes::Matrix, {d, f}, &b.fc1_w});
    entries.push_back({p + "ffn.fc1.bias", TensorTypes::F32, {f}, &b.fc1_b});
    entries.push_back({p + "ffn.fc2.weight", TensorTypes::Matrix, {f, d}, &b.fc2_w});
    entries.push_back({p + "ffn.fc2.bias", TensorTypes::F32, {d}, &b.fc2_b});
  }
  add_rotary_decoder_entries(entries, moonshine_decoder_shape(hp), w.decoder);
  return bind_tensor_table(ctx, entries, "moonshine");
}

}  // namespace zelcor::moonshine
