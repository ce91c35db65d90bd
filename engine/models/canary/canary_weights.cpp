#include "models/canary/canary_weights.h"

#include <string>

#include "core/api/log.h"
#include "core/limits/tensor_type_rules.h"
#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::canary {
namespace {

constexpr const char* kCaller = "canary";
using T = TensorTypes;

std::vector<TensorEntry> layer_entries(const CanaryHParams& hp, int index, CanaryDecoderLayer& l) {
  const int64_t d = hp.dec_d_model, f = hp.dec_d_ff;
  std::vector<TensorEntry> e = {
      {"norm1.weight", T::F32, {d}, &l.norm1_w},
      {"norm1.bias", T::F32, {d}, &l.norm1_b},
      {"norm2.weight", T::F32, {d}, &l.norm2_w},
      {"norm2.bias", T::F32, {d}, &l.norm2_b},
      {"norm3.weight", T::F32, {d}, &l.norm3_w},
      {"norm3.bias", T::F32, {d}, &l.norm3_b},
      {"self_attn.q.weight", T::Matrix, {d, d}, &l.self_q_w},
      {"self_attn.k.weight", T::Matrix, {d, d}, &l.self_k_w},
      {"self_attn.v.weight", T::Matrix, {d, d}, &l.self_v_w},
      {"self_attn.o.weight", T::Matrix, {d, d}, &l.self_o_w},
      {"cross_attn.q.weight", T::Matrix, {d, d}, &l.cross_q_w},
      {"cross_attn.k.weight", T::Matrix, {d, d}, &l.cross_k_w},
      {"cross_attn.v.weight", T::Matrix, {d, d}, &l.cross_v_w},
      {"cross_attn.o.weight", T::Matrix, {d, d}, &l.cross_o_w},
      {"self_attn.q.bias", T::F32, {d}, &l.self_q_b},
      {"self_attn.k.bias", T::F32, {d}, &l.self_k_b},
      {"self_attn.v.bias", T::F32, {d}, &l.self_v_b},
      {"self_attn.o.bias", T::F32, {d}, &l.self_o_b},
      {"cross_attn.q.bias", T::F32, {d}, &l.cross_q_b},
      {"cross_attn.k.bias", T::F32, {d}, &l.cross_k_b},
      {"cross_attn.v.bias", T::F32, {d}, &l.cross_v_b},
      {"cross_attn.o.bias", T::F32, {d}, &l.cross_o_b},
      {"ffn.up.weight", T::Matrix, {d, f}, &l.ffn_up_w},
      {"ffn.up.bias", T::F32, {f}, &l.ffn_up_b},
      {"ffn.down.weight", T::Matrix, {f, d}, &l.ffn_down_w},
      {"ffn.down.bias", T::F32, {d}, &l.ffn_down_b},
  };
  const std::string prefix = "dec.layer." + std::to_string(index) + ".";
  for (TensorEntry& entry : e) entry.name = prefix + entry.name;
  return e;
}

// The token embedding has a type rows can be looked up in; its shape is [d, V] exactly.
int bind_token_embedding(ggml_context* ctx, const CanaryHParams& hp, CanaryWeights& w) {
  w.token_embedding = ggml_get_tensor(ctx, "dec.embed.token.weight");
  if (w.token_embedding == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "canary: missing tensor \"dec.embed.token.weight\"");
    return ZELCOR_ERR_GGUF_LOAD;
  }
  const ggml_tensor* t = w.token_embedding;
  if (ggml_n_dims(t) > 2 || t->ne[0] != hp.dec_d_model || t->ne[1] != hp.vocab_size) {
    log_printf(ZELCOR_LOG_ERROR, "canary: dec.embed.token.weight shape [%lld,%lld] expected [%lld,%lld]",
               static_cast<long long>(t->ne[0]), static_cast<long long>(t->ne[1]),
               static_cast<long long>(hp.dec_d_model), static_cast<long long>(hp.vocab_size));
    return ZELCOR_ERR_GGUF_LOAD;
  }
  return require_row_lookup_type("canary", w.token_embedding);
}

FastConformerDims encoder_dims(const CanaryHParams& hp) {
  FastConformerDims dims;
  dims.n_layers = hp.enc_n_layers;
  dims.d_model = hp.enc_d_model;
  dims.n_heads = hp.enc_n_heads;
  dims.d_ff = hp.enc_d_ff;
  dims.conv_kernel = hp.conv_kernel;
  dims.subsampling_channels = hp.subsampling_channels;
  dims.pre_encode_width =
      static_cast<int64_t>(hp.subsampling_channels) * (hp.num_mels / hp.subsampling_factor);
  return dims;
}

}  // namespace

int bind_canary_weights(ggml_context* ctx, const CanaryHParams& hp, CanaryWeights& w) {
  if (int status = bind_fastconformer_weights(ctx, encoder_dims(hp), w, kCaller)) return status;
  const int64_t d = hp.dec_d_model;
  if (hp.encoder_decoder_proj) {
    const TensorEntry proj[] = {
        {"enc.proj.weight", T::Matrix, {hp.enc_d_model, d}, &w.enc_proj_w},
        {"enc.proj.bias", T::F32, {d}, &w.enc_proj_b},
    };
    if (int status = bind_tensor_table(ctx, proj, kCaller)) return status;
  }
  if (int status = bind_token_embedding(ctx, hp, w)) return status;
  const TensorEntry embed[] = {
      {"dec.embed.pos_enc", T::F32, {d, hp.max_position}, &w.pos_enc},
      {"dec.embed.norm.weight", T::F32, {d}, &w.embed_norm_w},
      {"dec.embed.norm.bias", T::F32, {d}, &w.embed_norm_b},
  };
  if (int status = bind_tensor_table(ctx, embed, kCaller)) return status;
  w.layers.assign(static_cast<size_t>(hp.dec_n_layers), {});
  for (int i = 0; i < hp.dec_n_layers; ++i) {
    if (int status = bind_tensor_table(ctx, layer_entries(hp, i, w.layers[static_cast<size_t>(i)]), kCaller))
      return status;
  }
  const TensorEntry tail[] = {
      {"dec.norm.weight", T::F32, {d}, &w.final_norm_w},
      {"dec.norm.bias", T::F32, {d}, &w.final_norm_b},
      {"dec.head.weight", T::Matrix, {d, hp.vocab_size}, &w.head_w},
      {"dec.head.bias", T::F32, {hp.vocab_size}, &w.head_b},
  };
  return bind_tensor_table(ctx, tail, kCaller);
}

}  // namespace zelcor::canary
