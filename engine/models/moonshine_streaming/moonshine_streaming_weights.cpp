#include "models/moonshine_streaming/moonshine_streaming_weights.h"

#include <cstddef>

#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::moonshine_streaming {
namespace {

constexpr int64_t kConvKernel = 5;

}  // namespace

RotaryDecoderShape decoder_shape(const MoonshineStreamingHParams& hp) {
  RotaryDecoderShape shape;
  shape.d = hp.dec_d_model;
  shape.heads = hp.dec_n_heads;
  shape.layers = hp.dec_n_layers;
  shape.ffn = hp.dec_ffn_dim;
  shape.vocab = hp.vocab_size;
  shape.rope_dims = decoder_rope_dims(hp);
  shape.rope_theta = hp.rope_theta;
  shape.padded_head_dim = attention_head_dim(hp, hp.dec_head_dim);
  return shape;
}

int bind_tensors(ggml_context* ctx, const MoonshineStreamingHParams& hp, MoonshineStreamingWeights& w) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const int64_t e = hp.enc_d_model, a = static_cast<int64_t>(hp.enc_n_heads) * hp.enc_head_dim;
  const int64_t f = hp.enc_ffn_dim, n = hp.frame_len, p = hp.max_position_embeddings, d = hp.dec_d_model;
  std::vector<TensorEntry> entries = {
      {"enc.embedder.comp.log_k", TensorTypes::F32, {1}, &w.comp_log_k},
      {"enc.embedder.linear.weight", TensorTypes::Matrix, {n, e}, &w.linear},
      {"enc.embedder.conv1.weight", TensorTypes::Conv, {kConvKernel, e, 2 * e}, &w.conv1_w},
      {"enc.embedder.conv1.bias", TensorTypes::F32, {2 * e}, &w.conv1_b},
      {"enc.embedder.conv2.weight", TensorTypes::Conv, {kConvKernel, 2 * e, e}, &w.conv2_w},
      {"enc.embedder.conv2.bias", TensorTypes::F32, {e}, &w.conv2_b},
      {"enc.final_norm.weight", TensorTypes::F32, {e}, &w.enc_final_norm},
  };
  add_encoder_block_entries(entries, {hp.enc_n_layers, e, a, f}, w.enc_blocks);
  entries.push_back({"adapter.pos_emb.weight", TensorTypes::Matrix, {e, p}, &w.pos_emb});
  if (hp.adapter_has_proj)
    entries.push_back({"adapter.proj.weight", TensorTypes::Matrix, {e, d}, &w.adapter_proj});
  // The output head follows the decoder's final norm, before its blocks.
  const size_t decoder_start = entries.size();
  add_rotary_decoder_entries(entries, decoder_shape(hp), w.decoder);
  entries.insert(
      entries.begin() + static_cast<std::ptrdiff_t>(decoder_start) + 2,
      TensorEntry{"dec.lm_head.weight", TensorTypes::Matrix, {d, hp.vocab_size}, &w.decoder.output});
  return bind_tensor_table(ctx, entries, "moonshine_streaming");
}

}  // namespace zelcor::moonshine_streaming
