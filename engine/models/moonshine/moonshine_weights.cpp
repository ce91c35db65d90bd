#include "models/moonshine/moonshine_weights.h"

#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::moonshine {

RotaryDecoderShape moonshine_decoder_shape(const MoonshineHParams& hp, int32_t device_kind) {
  RotaryDecoderShape shape;
  shape.d = hp.dec_d_model;
  shape.heads = hp.dec_n_heads;
  shape.layers = hp.dec_n_layers;
  shape.ffn = hp.dec_ffn_dim;
  shape.vocab = hp.vocab_size;
  const int32_t hd = moonshine_head_dim(hp, hp.dec_n_heads);
  shape.rope_dims = moonshine_rope_dims(hp, hd);
  shape.rope_theta = hp.rope_theta;
  shape.padded_head_dim = moonshine_attention_head_dim(hp, hd, device_kind);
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
  add_encoder_block_entries(entries, {hp.enc_n_layers, d, d, f}, w.enc_blocks);
  add_rotary_decoder_entries(entries, moonshine_decoder_shape(hp, ZELCOR_DEVICE_KIND_NONE), w.decoder);
  return bind_tensor_table(ctx, entries, "moonshine");
}

}  // namespace zelcor::moonshine
