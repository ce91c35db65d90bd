#include "models/cohere/cohere_weights.h"

#include <string>

#include "core/api/log.h"
#include "core/limits/tensor_type_rules.h"
#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::cohere {
namespace {

constexpr const char* kCaller = "cohere";
using T = TensorTypes;

std::vector<TensorEntry> decoder_block_entries(const CohereHParams& hp, int index, CohereDecoderBlock& b) {
  const int64_t d = hp.dec_hidden, i = hp.dec_inner;
  std::vector<TensorEntry> e = {
      {"norm_self.weight", T::F32, {d}, &b.norm_self_w},
      {"norm_self.bias", T::F32, {d}, &b.norm_self_b},
      {"self_attn.q.weight", T::Matrix, {d, d}, &b.self_q_w},
      {"self_attn.q.bias", T::F32, {d}, &b.self_q_b},
      {"self_attn.k.weight", T::Matrix, {d, d}, &b.self_k_w},
      {"self_attn.k.bias", T::F32, {d}, &b.self_k_b},
      {"self_attn.v.weight", T::Matrix, {d, d}, &b.self_v_w},
      {"self_attn.v.bias", T::F32, {d}, &b.self_v_b},
      {"self_attn.out.weight", T::Matrix, {d, d}, &b.self_out_w},
      {"self_attn.out.bias", T::F32, {d}, &b.self_out_b},
      {"norm_cross.weight", T::F32, {d}, &b.norm_cross_w},
      {"norm_cross.bias", T::F32, {d}, &b.norm_cross_b},
      {"cross_attn.q.weight", T::Matrix, {d, d}, &b.cross_q_w},
      {"cross_attn.q.bias", T::F32, {d}, &b.cross_q_b},
      {"cross_attn.k.weight", T::Matrix, {d, d}, &b.cross_k_w},
      {"cross_attn.k.bias", T::F32, {d}, &b.cross_k_b},
      {"cross_attn.v.weight", T::Matrix, {d, d}, &b.cross_v_w},
      {"cross_attn.v.bias", T::F32, {d}, &b.cross_v_b},
      {"cross_attn.out.weight", T::Matrix, {d, d}, &b.cross_out_w},
      {"cross_attn.out.bias", T::F32, {d}, &b.cross_out_b},
      {"norm_ff.weight", T::F32, {d}, &b.norm_ff_w},
      {"norm_ff.bias", T::F32, {d}, &b.norm_ff_b},
      {"ff.dense_in.weight", T::Matrix, {d, i}, &b.ff_in_w},
      {"ff.dense_in.bias", T::F32, {i}, &b.ff_in_b},
      {"ff.dense_out.weight", T::Matrix, {i, d}, &b.ff_out_w},
      {"ff.dense_out.bias", T::F32, {d}, &b.ff_out_b},
  };
  const std::string prefix = "dec.blocks." + std::to_string(index) + ".";
  for (TensorEntry& entry : e) entry.name = prefix + entry.name;
  return e;
}

// The embedding is also the head, of a type rows can be looked up in; only its width is fixed.
int bind_token_embedding(ggml_context* ctx, const CohereHParams& hp, CohereWeights& w) {
  w.token_embedding = ggml_get_tensor(ctx, "dec.embed.token.weight");
  if (w.token_embedding == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "cohere: missing tensor \"dec.embed.token.weight\"");
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (w.token_embedding->ne[0] != hp.dec_hidden) {
    log_printf(ZELCOR_LOG_ERROR, "cohere: dec.embed.token.weight ne[0]=%lld, expected %lld",
               static_cast<long long>(w.token_embedding->ne[0]), static_cast<long long>(hp.dec_hidden));
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (ggml_n_dims(w.token_embedding) > 2) {
    log_printf(ZELCOR_LOG_ERROR, "cohere: dec.embed.token.weight has %d dimensions, expected 2",
               ggml_n_dims(w.token_embedding));
    return ZELCOR_ERR_GGUF_LOAD;
  }
  w.vocab_rows = w.token_embedding->ne[1];
  return require_row_lookup_type("cohere", w.token_embedding);
}

// The encoder's sizes; the subsampling's output width is C x (num_mels / subsampling_factor).
FastConformerDims cohere_encoder_dims(const CohereHParams& hp) {
  FastConformerDims dims;
  dims.n_layers = hp.enc_n_layers;
  dims.d_model = hp.enc_d_model;
  dims.n_heads = hp.enc_n_heads;
  dims.d_ff = hp.enc_d_ff;
  dims.conv_kernel = hp.conv_kernel;
  dims.subsampling_channels = hp.subsampling_channels;
  dims.pre_encode_width = static_cast<int64_t>(hp.subsampling_channels) * (hp.num_mels / hp.subsampling_factor);
  return dims;
}

}  // namespace

int bind_cohere_weights(ggml_context* ctx, const CohereHParams& hp, CohereWeights& w) {
  if (int status = bind_fastconformer_weights(ctx, cohere_encoder_dims(hp), w, kCaller)) return status;
  const int64_t d = hp.dec_hidden;
  if (int status = bind_token_embedding(ctx, hp, w)) return status;
  const TensorEntry middle[] = {
      {"enc_dec_proj.weight", T::Matrix, {hp.enc_d_model, d}, &w.enc_dec_proj_w},
      {"enc_dec_proj.bias", T::F32, {d}, &w.enc_dec_proj_b},
      {"dec.embed.pos_enc", T::F32, {d, hp.max_seq_len}, &w.pos_enc},
      {"dec.embed.norm.weight", T::F32, {d}, &w.embed_norm_w},
      {"dec.embed.norm.bias", T::F32, {d}, &w.embed_norm_b},
  };
  if (int status = bind_tensor_table(ctx, middle, kCaller)) return status;
  w.dec_blocks.assign(static_cast<size_t>(hp.dec_n_layers), {});
  for (int i = 0; i < hp.dec_n_layers; ++i) {
    if (int status = bind_tensor_table(ctx, decoder_block_entries(hp, i, w.dec_blocks[static_cast<size_t>(i)]),
                                       kCaller))
      return status;
  }
  const TensorEntry tail[] = {
      {"dec.final_norm.weight", T::F32, {d}, &w.final_norm_w},
      {"dec.final_norm.bias", T::F32, {d}, &w.final_norm_b},
      {"head.bias", T::F32, {w.vocab_rows}, &w.head_bias},
  };
  return bind_tensor_table(ctx, tail, kCaller);
}

}  // namespace zelcor::cohere
