#include "models/moss/moss_weights.h"

#include <ggml.h>

#include "core/api/log.h"
#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::moss {
namespace {

constexpr const char* kCaller = "moss";
constexpr const char* kTokenEmbd = "dec.token_embd.weight";

// The embedding doubles as the head, so only its extents matter.
int check_token_embedding(ggml_context* ctx, const MossHparams& hp) {
  const ggml_tensor* t = ggml_get_tensor(ctx, kTokenEmbd);
  if (t == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "moss: missing tensor \"%s\"", kTokenEmbd);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (t->ne[0] != hp.hidden_size || t->ne[1] != hp.vocab_size || t->ne[2] != 1 || t->ne[3] != 1) {
    log_printf(ZELCOR_LOG_ERROR, "moss: dec.token_embd.weight shape [%lld,%lld], expected [%lld,%lld]",
               static_cast<long long>(t->ne[0]), static_cast<long long>(t->ne[1]),
               static_cast<long long>(hp.hidden_size), static_cast<long long>(hp.vocab_size));
    return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

}  // namespace

DecoderShape decoder_shape(const MossHparams& hp) {
  return {hp.dec_n_layers,   hp.hidden_size,  hp.intermediate_size, hp.dec_n_heads,
          hp.dec_n_kv_heads, hp.dec_head_dim, hp.vocab_size};
}

CausalLmHparams decoder_hparams(const MossHparams& hp) {
  return {hp.dec_n_heads,  hp.dec_n_kv_heads, hp.dec_head_dim, hp.max_position_embeddings,
          hp.rms_norm_eps, hp.rope_theta};
}

int bind_tensors(ggml_context* ctx, const MossHparams& hp, MossWeights& w) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  using T = TensorTypes;
  const int64_t d = hp.enc_d_model, mels = hp.num_mel_bins, h = hp.hidden_size;
  const TensorEntry encoder[] = {
      {"enc.conv.0.weight", T::Conv, {3, mels, d}, &w.conv0_w},
      {"enc.conv.0.bias", T::F32, {d}, &w.conv0_b},
      {"enc.conv.1.weight", T::Conv, {3, d, d}, &w.conv1_w},
      {"enc.conv.1.bias", T::F32, {d}, &w.conv1_b},
      {"enc.pos_emb.weight", T::F32, {d, hp.max_source_positions}, &w.pos_emb},
      {"enc.final_norm.weight", T::F32, {d}, &w.final_norm_w},
      {"enc.final_norm.bias", T::F32, {d}, &w.final_norm_b},
  };
  if (int status = bind_tensor_table(ctx, encoder, kCaller)) return status;
  w.enc_layers.assign(static_cast<size_t>(hp.enc_n_layers), {});
  for (int i = 0; i < hp.enc_n_layers; ++i) {
    AudioEncoderLayer& layer = w.enc_layers[static_cast<size_t>(i)];
    if (int status =
            bind_tensor_table(ctx, audio_encoder_layer_entries(d, hp.enc_ffn_dim, i, layer), kCaller))
      return status;
  }
  const TensorEntry adaptor[] = {
      {"adaptor.fc1.weight", T::Matrix, {hp.adaptor_input_dim, h}, &w.adaptor_fc1_w},
      {"adaptor.fc1.bias", T::F32, {h}, &w.adaptor_fc1_b},
      {"adaptor.fc2.weight", T::Matrix, {h, h}, &w.adaptor_fc2_w},
      {"adaptor.fc2.bias", T::F32, {h}, &w.adaptor_fc2_b},
      {"adaptor.norm_out.weight", T::F32, {h}, &w.adaptor_norm_w},
      {"adaptor.norm_out.bias", T::F32, {h}, &w.adaptor_norm_b},
  };
  if (int status = bind_tensor_table(ctx, adaptor, kCaller)) return status;
  if (int status = check_token_embedding(ctx, hp)) return status;
  DecoderNaming naming;
  naming.qk_norm = true;
  naming.tied_head = true;
  naming.embedding_any_type = true;
  return bind_decoder_tensors(ctx, decoder_shape(hp), naming, w.decoder, kCaller);
}

}  // namespace zelcor::moss
