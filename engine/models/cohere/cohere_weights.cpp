#include "models/cohere/cohere_weights.h"

#include <string>

#include "core/api/log.h"
#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::cohere {
namespace {

constexpr const char* kCaller = "cohere";
using T = TensorTypes;

std::vector<TensorEntry> pre_encode_entries(const CohereHParams& hp, SubsamplingWeights& s) {
  const int64_t c = hp.subsampling_channels;
  const int64_t width = c * (hp.num_mels / hp.subsampling_factor);
  return {
      {"enc.pre_encode.conv.0.weight", T::Conv, {3, 3, 1, c}, &s.conv0_w},
      {"enc.pre_encode.conv.0.bias", T::F32, {c}, &s.conv0_b},
      {"enc.pre_encode.conv.2.weight", T::Conv, {3, 3, 1, c}, &s.conv2_w},
      {"enc.pre_encode.conv.2.bias", T::F32, {c}, &s.conv2_b},
      {"enc.pre_encode.conv.3.weight", T::Conv, {1, 1, c, c}, &s.conv3_w},
      {"enc.pre_encode.conv.3.bias", T::F32, {c}, &s.conv3_b},
      {"enc.pre_encode.conv.5.weight", T::Conv, {3, 3, 1, c}, &s.conv5_w},
      {"enc.pre_encode.conv.5.bias", T::F32, {c}, &s.conv5_b},
      {"enc.pre_encode.conv.6.weight", T::Conv, {1, 1, c, c}, &s.conv6_w},
      {"enc.pre_encode.conv.6.bias", T::F32, {c}, &s.conv6_b},
      {"enc.pre_encode.out.weight", T::Matrix, {width, hp.enc_d_model}, &s.out_w},
      {"enc.pre_encode.out.bias", T::F32, {hp.enc_d_model}, &s.out_b},
  };
}

std::vector<TensorEntry> encoder_block_entries(const CohereHParams& hp, int index, CohereEncoderBlock& b) {
  const int64_t d = hp.enc_d_model, f = hp.enc_d_ff, hd = hp.enc_d_model / hp.enc_n_heads;
  ConformerWeights& l = b.layer;
  std::vector<TensorEntry> e = {
      {"norm_ff1.weight", T::F32, {d}, &l.ff1_norm_w},
      {"norm_ff1.bias", T::F32, {d}, &l.ff1_norm_b},
      {"ff1.linear1.weight", T::Matrix, {d, f}, &l.ff1_w1},
      {"ff1.linear1.bias", T::F32, {f}, &l.ff1_b1},
      {"ff1.linear2.weight", T::Matrix, {f, d}, &l.ff1_w2},
      {"ff1.linear2.bias", T::F32, {d}, &l.ff1_b2},
      {"norm_attn.weight", T::F32, {d}, &l.att_norm_w},
      {"norm_attn.bias", T::F32, {d}, &l.att_norm_b},
      {"attn.linear_q.weight", T::Matrix, {d, d}, &l.q_w},
      {"attn.linear_q.bias", T::F32, {d}, &l.q_b},
      {"attn.linear_k.weight", T::Matrix, {d, d}, &l.k_w},
      {"attn.linear_k.bias", T::F32, {d}, &l.k_b},
      {"attn.linear_v.weight", T::Matrix, {d, d}, &l.v_w},
      {"attn.linear_v.bias", T::F32, {d}, &l.v_b},
      {"attn.linear_out.weight", T::Matrix, {d, d}, &l.out_w},
      {"attn.linear_out.bias", T::F32, {d}, &l.out_b},
      {"attn.linear_pos.weight", T::Matrix, {d, d}, &l.pos_w},
      {"attn.pos_bias_u", T::F32, {hd, hp.enc_n_heads}, &l.pos_bias_u},
      {"attn.pos_bias_v", T::F32, {hd, hp.enc_n_heads}, &l.pos_bias_v},
      {"norm_conv.weight", T::F32, {d}, &l.conv_norm_w},
      {"norm_conv.bias", T::F32, {d}, &l.conv_norm_b},
      {"conv.pointwise1.weight", T::Conv, {1, d, 2 * d}, &l.pw1_w},
      {"conv.pointwise1.bias", T::F32, {2 * d}, &l.pw1_b},
      {"conv.depthwise.weight", T::Conv, {hp.conv_kernel, 1, d}, &l.dw_w},
      {"conv.depthwise.bias", T::F32, {d}, &l.dw_b},
      {"conv.pointwise2.weight", T::Conv, {1, d, d}, &l.pw2_w},
      {"conv.pointwise2.bias", T::F32, {d}, &l.pw2_b},
      {"conv.bn.weight", T::F32, {d}, &b.bn_weight},
      {"conv.bn.bias", T::F32, {d}, &b.bn_bias},
      {"conv.bn.running_mean", T::F32, {d}, &b.bn_mean},
      {"conv.bn.running_var", T::F32, {d}, &b.bn_var},
      {"norm_ff2.weight", T::F32, {d}, &l.ff2_norm_w},
      {"norm_ff2.bias", T::F32, {d}, &l.ff2_norm_b},
      {"ff2.linear1.weight", T::Matrix, {d, f}, &l.ff2_w1},
      {"ff2.linear1.bias", T::F32, {f}, &l.ff2_b1},
      {"ff2.linear2.weight", T::Matrix, {f, d}, &l.ff2_w2},
      {"ff2.linear2.bias", T::F32, {d}, &l.ff2_b2},
      {"norm_out.weight", T::F32, {d}, &l.out_norm_w},
      {"norm_out.bias", T::F32, {d}, &l.out_norm_b},
  };
  const std::string prefix = "enc.blocks." + std::to_string(index) + ".";
  for (TensorEntry& entry : e) entry.name = prefix + entry.name;
  return e;
}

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

// The embedding is also the head, of any type; only its width is fixed.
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
  w.vocab_rows = w.token_embedding->ne[1];
  return ZELCOR_OK;
}

}  // namespace

int bind_cohere_weights(ggml_context* ctx, const CohereHParams& hp, CohereWeights& w) {
  if (int status = bind_tensor_table(ctx, pre_encode_entries(hp, w.pre_encode), kCaller)) return status;
  w.enc_blocks.assign(static_cast<size_t>(hp.enc_n_layers), {});
  for (int i = 0; i < hp.enc_n_layers; ++i) {
    if (int status = bind_tensor_table(ctx, encoder_block_entries(hp, i, w.enc_blocks[static_cast<size_t>(i)]),
                                       kCaller))
      return status;
  }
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
