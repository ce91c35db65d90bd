#include "models/granite_speech/granite_speech_weights.h"

#include <string>

#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::granite {
namespace {

constexpr const char* kCaller = "granite";
using Types = TensorTypes;

bool bind_encoder_layer(ggml_context* ctx, const GraniteHparams& hp, int index, GraniteEncoderLayer& l) {
  const int64_t e = hp.enc_hidden, h = static_cast<int64_t>(hp.enc_n_heads) * hp.enc_head_dim;
  const int64_t f = e * hp.enc_ff_mult, c = e * hp.enc_conv_expansion;
  const int64_t rel_rows = 2 * static_cast<int64_t>(hp.enc_max_pos_emb) + 1;
  const std::string p = "enc.blocks." + std::to_string(index) + ".";
  granite_conformer::GraniteLayerWeights& w = l.conformer;
  granite_conformer::ShawAttnWeights& a = w.attn;
  auto bind = [&](const char* suffix, Types types, std::initializer_list<int64_t> ne, ggml_tensor*& slot) {
    return bind_tensor(ctx, p + suffix, types, ne, slot, kCaller);
  };
  auto unit = [&](const char* suffix, int64_t in, int64_t out, ggml_tensor*& slot) {
    return bind_unit_kernel_as_matrix(ctx, p + suffix, in, out, slot, kCaller);
  };
  return bind("norm_ff1.weight", Types::F32, {e}, w.norm_ff1_w) &&
         bind("norm_ff1.bias", Types::F32, {e}, w.norm_ff1_b) &&
         bind("ff1.up.weight", Types::Matrix, {e, f}, w.ff1_up_w) &&
         bind("ff1.up.bias", Types::F32, {f}, w.ff1_up_b) &&
         bind("ff1.down.weight", Types::Matrix, {f, e}, w.ff1_down_w) &&
         bind("ff1.down.bias", Types::F32, {e}, w.ff1_down_b) &&
         bind("norm_attn.weight", Types::F32, {e}, a.norm_w) &&
         bind("norm_attn.bias", Types::F32, {e}, a.norm_b) &&
         bind("attn.q.weight", Types::Matrix, {e, h}, a.wq) &&
         bind("attn.kv.weight", Types::Matrix, {e, 2 * h}, a.wkv) &&
         bind("attn.out.weight", Types::Matrix, {h, e}, a.wo) &&
         bind("attn.out.bias", Types::F32, {e}, a.bo) &&
         bind("attn.rel_pos_emb.weight", Types::Matrix, {hp.enc_head_dim, rel_rows}, a.rel_pos_emb) &&
         bind("norm_conv.weight", Types::F32, {e}, w.norm_conv_w) &&
         bind("norm_conv.bias", Types::F32, {e}, w.norm_conv_b) &&
         unit("conv.pointwise1.weight", e, 2 * c, w.pw1_w) &&
         bind("conv.pointwise1.bias", Types::F32, {2 * c}, w.pw1_b) &&
         bind("conv.depthwise.weight", Types::Conv, {hp.enc_conv_kernel, 1, c}, w.dw_w) &&
         bind("conv.bn.weight", Types::F32, {c}, l.bn_w) && bind("conv.bn.bias", Types::F32, {c}, l.bn_b) &&
         bind("conv.bn.running_mean", Types::F32, {c}, l.bn_mean) &&
         bind("conv.bn.running_var", Types::F32, {c}, l.bn_var) &&
         unit("conv.pointwise2.weight", c, e, w.pw2_w) &&
         bind("conv.pointwise2.bias", Types::F32, {e}, w.pw2_b) &&
         bind("norm_ff2.weight", Types::F32, {e}, w.norm_ff2_w) &&
         bind("norm_ff2.bias", Types::F32, {e}, w.norm_ff2_b) &&
         bind("ff2.up.weight", Types::Matrix, {e, f}, w.ff2_up_w) &&
         bind("ff2.up.bias", Types::F32, {f}, w.ff2_up_b) &&
         bind("ff2.down.weight", Types::Matrix, {f, e}, w.ff2_down_w) &&
         bind("ff2.down.bias", Types::F32, {e}, w.ff2_down_b) &&
         bind("norm_post.weight", Types::F32, {e}, w.norm_out_w) &&
         bind("norm_post.bias", Types::F32, {e}, w.norm_out_b);
}

bool bind_projector_layer(ggml_context* ctx, const GraniteHparams& hp, int index, GraniteProjectorLayer& l) {
  const int64_t p = hp.proj_hidden, q = hp.proj_intermediate, s = hp.proj_encoder_hidden;
  const std::string prefix = "proj.qformer.blocks." + std::to_string(index) + ".";
  auto linear = [&](const std::string& name, int64_t in, int64_t out, ggml_tensor*& w, ggml_tensor*& b) {
    return bind_tensor(ctx, prefix + name + ".weight", Types::Matrix, {in, out}, w, kCaller) &&
           bind_tensor(ctx, prefix + name + ".bias", Types::F32, {out}, b, kCaller);
  };
  auto norm = [&](const std::string& name, ggml_tensor*& w, ggml_tensor*& b) {
    return bind_tensor(ctx, prefix + name + ".weight", Types::F32, {p}, w, kCaller) &&
           bind_tensor(ctx, prefix + name + ".bias", Types::F32, {p}, b, kCaller);
  };
  return linear("self_attn.q", p, p, l.self_q_w, l.self_q_b) &&
         linear("self_attn.k", p, p, l.self_k_w, l.self_k_b) &&
         linear("self_attn.v", p, p, l.self_v_w, l.self_v_b) &&
         linear("self_attn.out", p, p, l.self_out_w, l.self_out_b) &&
         norm("norm_self_attn", l.norm_self_w, l.norm_self_b) &&
         linear("cross_attn.q", p, p, l.cross_q_w, l.cross_q_b) &&
         linear("cross_attn.k", s, p, l.cross_k_w, l.cross_k_b) &&
         linear("cross_attn.v", s, p, l.cross_v_w, l.cross_v_b) &&
         linear("cross_attn.out", p, p, l.cross_out_w, l.cross_out_b) &&
         norm("norm_cross_attn", l.norm_cross_w, l.norm_cross_b) &&
         linear("ffn.up", p, q, l.ffn_up_w, l.ffn_up_b) &&
         linear("ffn.down", q, p, l.ffn_down_w, l.ffn_down_b) && norm("norm_ffn", l.norm_ffn_w, l.norm_ffn_b);
}

}  // namespace

int bind_tensors(ggml_context* ctx, const GraniteHparams& hp, GraniteWeights& w) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  w = GraniteWeights{};
  const int64_t e = hp.enc_hidden, p = hp.proj_hidden, d = hp.dec_hidden;
  const bool encoder_top =
      bind_tensor(ctx, "enc.input_linear.weight", Types::Matrix, {hp.enc_input_dim, e}, w.input_linear_w,
                  kCaller) &&
      bind_tensor(ctx, "enc.input_linear.bias", Types::F32, {e}, w.input_linear_b, kCaller) &&
      bind_tensor(ctx, "enc.ctc_proj.weight", Types::Matrix, {e, hp.enc_output_dim}, w.ctc_proj_w, kCaller) &&
      bind_tensor(ctx, "enc.ctc_proj.bias", Types::F32, {hp.enc_output_dim}, w.ctc_proj_b, kCaller) &&
      bind_tensor(ctx, "enc.ctc_bypass.weight", Types::Matrix, {hp.enc_output_dim, e}, w.ctc_bypass_w,
                  kCaller) &&
      bind_tensor(ctx, "enc.ctc_bypass.bias", Types::F32, {e}, w.ctc_bypass_b, kCaller);
  if (!encoder_top) return ZELCOR_ERR_GGUF_LOAD;
  // Layers are bound one by one, so a count the file does not back fails at its first missing tensor.
  for (int i = 0; i < hp.enc_n_layers; ++i)
    if (!bind_encoder_layer(ctx, hp, i, w.enc_layers.emplace_back())) return ZELCOR_ERR_GGUF_LOAD;
  const bool projector_top =
      bind_tensor(ctx, "proj.query", Types::Matrix, {p, kStoredQueries, 1}, w.query, kCaller) &&
      bind_tensor(ctx, "proj.linear.weight", Types::Matrix, {p, d}, w.proj_linear_w, kCaller) &&
      bind_tensor(ctx, "proj.linear.bias", Types::F32, {d}, w.proj_linear_b, kCaller) &&
      bind_tensor(ctx, "proj.qformer.final_norm.weight", Types::F32, {p}, w.final_norm_w, kCaller) &&
      bind_tensor(ctx, "proj.qformer.final_norm.bias", Types::F32, {p}, w.final_norm_b, kCaller);
  if (!projector_top) return ZELCOR_ERR_GGUF_LOAD;
  for (int i = 0; i < hp.proj_n_layers; ++i)
    if (!bind_projector_layer(ctx, hp, i, w.proj_layers.emplace_back())) return ZELCOR_ERR_GGUF_LOAD;
  DecoderNaming naming;
  naming.tied_head = hp.dec_tie_word_embeddings;
  return bind_decoder_tensors(ctx, decoder_shape(hp), naming, w.dec, kCaller);
}

}  // namespace zelcor::granite
