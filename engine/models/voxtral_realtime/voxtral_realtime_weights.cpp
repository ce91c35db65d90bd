#include "models/voxtral_realtime/voxtral_realtime_weights.h"

#include <string>

#include <ggml.h>

#include "core/api/log.h"
#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::voxtral_realtime {
namespace {

constexpr const char* kCaller = "voxtral_realtime";

int bind_encoder_layer(ggml_context* ctx, const VoxtralRealtimeHparams& hp, int il, EncoderLayer& l) {
  using T = TensorTypes;
  const int64_t d = hp.enc_d_model, qkv = static_cast<int64_t>(hp.enc_n_heads) * hp.enc_head_dim;
  const int64_t f = hp.enc_ffn_dim;
  const std::string p = "enc.blocks." + std::to_string(il) + ".";
  const TensorEntry entries[] = {
      {p + "norm_attn.weight", T::F32, {d}, &l.attn_norm},
      {p + "attn.q.weight", T::Matrix, {d, qkv}, &l.q_w},
      {p + "attn.q.bias", T::F32, {qkv}, &l.q_b},
      {p + "attn.k.weight", T::Matrix, {d, qkv}, &l.k_w},
      {p + "attn.v.weight", T::Matrix, {d, qkv}, &l.v_w},
      {p + "attn.v.bias", T::F32, {qkv}, &l.v_b},
      {p + "attn.out.weight", T::Matrix, {qkv, d}, &l.out_w},
      {p + "attn.out.bias", T::F32, {d}, &l.out_b},
      {p + "norm_ffn.weight", T::F32, {d}, &l.ffn_norm},
      {p + "ffn.gate.weight", T::Matrix, {d, f}, &l.gate},
      {p + "ffn.up.weight", T::Matrix, {d, f}, &l.up},
      {p + "ffn.down.weight", T::Matrix, {f, d}, &l.down},
      {p + "ffn.down.bias", T::F32, {d}, &l.down_b},
  };
  if (int status = bind_tensor_table(ctx, entries, kCaller)) return status;
  if (l.gate->type != l.up->type) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime: enc ffn gate/up dtype mismatch at layer %d", il);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

}  // namespace

int bind_tensors(ggml_context* ctx, const VoxtralRealtimeHparams& hp, VoxtralRealtimeWeights& w) {
  using T = TensorTypes;
  const int64_t d = hp.enc_d_model, mels = hp.num_mel_bins, h = hp.hidden_size;
  const TensorEntry stem[] = {
      {"enc.conv.0.weight", T::Conv, {3, mels, d}, &w.conv0_w},  {"enc.conv.0.bias", T::F32, {d}, &w.conv0_b},
      {"enc.conv.1.weight", T::Conv, {3, d, d}, &w.conv1_w},     {"enc.conv.1.bias", T::F32, {d}, &w.conv1_b},
      {"enc.final_norm.weight", T::F32, {d}, &w.enc_final_norm},
  };
  if (int status = bind_tensor_table(ctx, stem, kCaller)) return status;
  w.enc_layers.assign(static_cast<size_t>(hp.enc_n_layers), {});
  for (int il = 0; il < hp.enc_n_layers; ++il) {
    if (int status = bind_encoder_layer(ctx, hp, il, w.enc_layers[static_cast<size_t>(il)])) return status;
  }
  const TensorEntry projector[] = {
      {"proj.linear_1.weight", T::Matrix, {hp.proj_input_dim, h}, &w.proj_linear_1},
      {"proj.linear_2.weight", T::Matrix, {h, h}, &w.proj_linear_2},
  };
  if (int status = bind_tensor_table(ctx, projector, kCaller)) return status;
  const DecoderNaming naming{"blocks", false, true, false};
  if (int status = bind_decoder_tensors(ctx, decoder_shape(hp), naming, w.decoder, kCaller)) return status;
  w.ada.assign(static_cast<size_t>(hp.dec_n_layers), {});
  for (int il = 0; il < hp.dec_n_layers; ++il) {
    AdaLayer& a = w.ada[static_cast<size_t>(il)];
    const std::string p = "dec.blocks." + std::to_string(il) + ".ada.";
    const TensorEntry ada[] = {
        {p + "linear_1.weight", T::Matrix, {h, hp.ada_hidden}, &a.linear_1},
        {p + "linear_2.weight", T::Matrix, {hp.ada_hidden, h}, &a.linear_2},
    };
    if (int status = bind_tensor_table(ctx, ada, kCaller)) return status;
  }
  const TensorEntry time[] = {{"dec.time_embed.inv_freq", T::F32, {hp.time_embed_dim / 2}, &w.time_inv_freq}};
  return bind_tensor_table(ctx, time, kCaller);
}

}  // namespace zelcor::voxtral_realtime
