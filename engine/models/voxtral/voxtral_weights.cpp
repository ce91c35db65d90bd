#include "models/voxtral/voxtral_weights.h"

#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::voxtral {
namespace {

constexpr const char* kCaller = "voxtral";

}  // namespace

DecoderShape decoder_shape(const VoxtralHparams& hp) {
  return {hp.dec_n_layers,   hp.hidden_size,  hp.intermediate_size, hp.dec_n_heads,
          hp.dec_n_kv_heads, hp.dec_head_dim, hp.vocab_size};
}

CausalLmHparams decoder_hparams(const VoxtralHparams& hp) {
  return {hp.dec_n_heads,  hp.dec_n_kv_heads, hp.dec_head_dim, hp.max_position_embeddings,
          hp.rms_norm_eps, hp.rope_theta};
}

int bind_tensors(ggml_context* ctx, const VoxtralHparams& hp, VoxtralWeights& w) {
  using T = TensorTypes;
  const int64_t d = hp.enc_d_model, mels = hp.num_mel_bins, h = hp.hidden_size;
  const TensorEntry encoder[] = {
      {"enc.conv.0.weight", T::Conv, {3, mels, d}, &w.conv0_w},
      {"enc.conv.0.bias", T::F32, {d}, &w.conv0_b},
      {"enc.conv.1.weight", T::Conv, {3, d, d}, &w.conv1_w},
      {"enc.conv.1.bias", T::F32, {d}, &w.conv1_b},
      {"enc.pos_emb.weight", T::F32, {d, hp.max_source_positions}, &w.pos_emb},
      {"enc.ln_post.weight", T::F32, {d}, &w.ln_post_w},
      {"enc.ln_post.bias", T::F32, {d}, &w.ln_post_b},
  };
  if (int status = bind_tensor_table(ctx, encoder, kCaller)) return status;
  w.enc_layers.assign(static_cast<size_t>(hp.enc_n_layers), {});
  for (int i = 0; i < hp.enc_n_layers; ++i) {
    AudioEncoderLayer& layer = w.enc_layers[static_cast<size_t>(i)];
    if (int status =
            bind_tensor_table(ctx, audio_encoder_layer_entries(d, hp.enc_ffn_dim, i, layer), kCaller))
      return status;
  }
  const TensorEntry projector[] = {
      {"proj.linear_1.weight", T::Matrix, {hp.proj_input_dim, h}, &w.proj_linear_1},
      {"proj.linear_2.weight", T::Matrix, {h, h}, &w.proj_linear_2},
  };
  if (int status = bind_tensor_table(ctx, projector, kCaller)) return status;
  const DecoderNaming naming{"blocks", false, false, false};
  return bind_decoder_tensors(ctx, decoder_shape(hp), naming, w.decoder, kCaller);
}

}  // namespace zelcor::voxtral
