#include "models/granite_speech_nar/granite_nar_weights.h"

#include <cstdio>
#include <initializer_list>
#include <string>

#include <ggml.h>

#include "core/weights/expect_tensor.h"
#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::granite_nar {
namespace {

constexpr const char* kCaller = "granite_nar";
using Types = TensorTypes;

// A tensor of a layer, "<prefix>.<index>.<suffix>".
struct LayerEntry {
  const char* suffix;
  Types types;
  std::initializer_list<int64_t> ne;
  ggml_tensor** slot;
};

bool bind_layer(ggml_context* ctx, const char* prefix, int index, std::initializer_list<LayerEntry> entries) {
  char name[128];
  for (const LayerEntry& e : entries) {
    std::snprintf(name, sizeof(name), "%s.%d.%s", prefix, index, e.suffix);
    if (!bind_tensor(ctx, name, e.types, e.ne, *e.slot, kCaller)) return false;
  }
  return true;
}

// A kernel-size-1 convolution read as the matrix [c_in, c_out].
bool bind_pointwise(ggml_context* ctx, int index, const char* suffix, int64_t c_in, int64_t c_out,
                    ggml_tensor*& out) {
  char name[128];
  std::snprintf(name, sizeof(name), "enc.blocks.%d.%s", index, suffix);
  return bind_unit_kernel_as_matrix(ctx, name, c_in, c_out, out, kCaller);
}

bool bind_encoder_layer(ggml_context* ctx, const GraniteNarHparams& hp, int i, GraniteNarEncoderLayer& e) {
  const int64_t h = hp.hidden, f = h * hp.feedforward_mult;
  const int64_t a = static_cast<int64_t>(hp.n_heads) * hp.head_dim, c = h * hp.conv_expansion;
  const int64_t rel_rows = 2 * static_cast<int64_t>(hp.max_pos_emb) + 1;
  granite_conformer::GraniteLayerWeights& w = e.layer;
  return bind_layer(ctx, "enc.blocks", i,
                    {
                        {"norm_ff1.weight", Types::F32, {h}, &w.norm_ff1_w},
                        {"norm_ff1.bias", Types::F32, {h}, &w.norm_ff1_b},
                        {"ff1_up.weight", Types::Matrix, {h, f}, &w.ff1_up_w},
                        {"ff1_up.bias", Types::F32, {f}, &w.ff1_up_b},
                        {"ff1_down.weight", Types::Matrix, {f, h}, &w.ff1_down_w},
                        {"ff1_down.bias", Types::F32, {h}, &w.ff1_down_b},
                        {"norm_attn.weight", Types::F32, {h}, &w.attn.norm_w},
                        {"norm_attn.bias", Types::F32, {h}, &w.attn.norm_b},
                        {"attn_q.weight", Types::Matrix, {h, a}, &w.attn.wq},
                        {"attn_kv.weight", Types::Matrix, {h, 2 * a}, &w.attn.wkv},
                        {"attn_out.weight", Types::Matrix, {a, h}, &w.attn.wo},
                        {"attn_out.bias", Types::F32, {h}, &w.attn.bo},
                        {"attn_rel_pos_emb.weight", Types::Matrix, {hp.head_dim, rel_rows}, &w.attn.rel_pos_emb},
                        {"norm_conv.weight", Types::F32, {h}, &w.norm_conv_w},
                        {"norm_conv.bias", Types::F32, {h}, &w.norm_conv_b},
                    }) &&
         bind_pointwise(ctx, i, "conv_pointwise1.weight", h, 2 * c, w.pw1_w) &&
         bind_layer(ctx, "enc.blocks", i,
                    {
                        {"conv_pointwise1.bias", Types::F32, {2 * c}, &w.pw1_b},
                        {"conv_depthwise.weight", Types::Conv, {hp.conv_kernel_size, 1, c}, &w.dw_w},
                        {"conv_bn.weight", Types::F32, {c}, &e.bn_w},
                        {"conv_bn.bias", Types::F32, {c}, &e.bn_b},
                        {"conv_bn.running_mean", Types::F32, {c}, &e.bn_mean},
                        {"conv_bn.running_var", Types::F32, {c}, &e.bn_var},
                    }) &&
         bind_pointwise(ctx, i, "conv_pointwise2.weight", c, h, w.pw2_w) &&
         bind_layer(ctx, "enc.blocks", i,
                    {
                        {"conv_pointwise2.bias", Types::F32, {h}, &w.pw2_b},
                        {"norm_ff2.weight", Types::F32, {h}, &w.norm_ff2_w},
                        {"norm_ff2.bias", Types::F32, {h}, &w.norm_ff2_b},
                        {"ff2_up.weight", Types::Matrix, {h, f}, &w.ff2_up_w},
                        {"ff2_up.bias", Types::F32, {f}, &w.ff2_up_b},
                        {"ff2_down.weight", Types::Matrix, {f, h}, &w.ff2_down_w},
                        {"ff2_down.bias", Types::F32, {h}, &w.ff2_down_b},
                        {"norm_post.weight", Types::F32, {h}, &w.norm_out_w},
                        {"norm_post.bias", Types::F32, {h}, &w.norm_out_b},
                    });
}

bool bind_encoder(ggml_context* ctx, const GraniteNarHparams& hp, GraniteNarWeights& w) {
  const int64_t h = hp.hidden;
  const bool top =
      bind_tensor(ctx, "enc.input_linear.weight", Types::Matrix, {hp.input_dim, h}, w.input_linear_w, kCaller) &&
      bind_tensor(ctx, "enc.input_linear.bias", Types::F32, {h}, w.input_linear_b, kCaller) &&
      bind_tensor(ctx, "enc.ctc_proj.weight", Types::Matrix, {h, hp.output_dim}, w.ctc_proj_w, kCaller) &&
      bind_tensor(ctx, "enc.ctc_proj.bias", Types::F32, {hp.output_dim}, w.ctc_proj_b, kCaller) &&
      bind_tensor(ctx, "enc.ctc_bypass.weight", Types::Matrix, {hp.output_dim, h}, w.ctc_bypass_w, kCaller) &&
      bind_tensor(ctx, "enc.ctc_bypass.bias", Types::F32, {h}, w.ctc_bypass_b, kCaller) &&
      bind_tensor(ctx, "enc.ctc_bpe.weight", Types::Matrix, {h, hp.bpe_output_dim}, w.ctc_bpe_w, kCaller) &&
      bind_tensor(ctx, "enc.ctc_bpe.bias", Types::F32, {hp.bpe_output_dim}, w.ctc_bpe_b, kCaller);
  if (!top) return false;
  // Layers are bound one by one, so a count the file does not back fails at its first missing tensor.
  for (int i = 0; i < hp.n_layers; ++i)
    if (!bind_encoder_layer(ctx, hp, i, w.encoder.emplace_back())) return false;
  return true;
}

// The learned queries and window positions: F32, BF16 or F16.
bool bind_float_table(ggml_context* ctx, const char* name, int64_t p, int64_t rows, ggml_tensor*& out) {
  static constexpr ggml_type kTypes[] = {GGML_TYPE_F32, GGML_TYPE_BF16, GGML_TYPE_F16};
  const int64_t ne[] = {p, rows, 1};
  out = expect_tensor(ctx, name, kTypes, 3, ne, 3, kCaller);
  return out != nullptr;
}

bool bind_projector(ggml_context* ctx, const GraniteNarHparams& hp, GraniteNarWeights& w) {
  const int64_t p = hp.prj_hidden, e = hp.prj_encoder_dim, n = hp.prj_num_encoder_layers;
  const int64_t mlp = p * hp.prj_mlp_ratio;
  const bool top =
      bind_tensor(ctx, "prj.layer_projector.weight", Types::Matrix, {e * n, p}, w.layer_projector_w, kCaller) &&
      bind_tensor(ctx, "prj.layer_projector.bias", Types::F32, {p}, w.layer_projector_b, kCaller) &&
      bind_tensor(ctx, "prj.out_norm.weight", Types::F32, {p}, w.out_norm_w, kCaller) &&
      bind_tensor(ctx, "prj.out_norm.bias", Types::F32, {p}, w.out_norm_b, kCaller) &&
      bind_tensor(ctx, "prj.out_linear.weight", Types::Matrix, {p, hp.llm_dim}, w.out_linear_w, kCaller) &&
      bind_tensor(ctx, "prj.out_linear.bias", Types::F32, {hp.llm_dim}, w.out_linear_b, kCaller) &&
      bind_float_table(ctx, "prj.query", p, queries_per_window(hp), w.query) &&
      bind_float_table(ctx, "prj.window_positions", p, hp.block_size, w.window_positions);
  if (!top) return false;
  w.prj_layer_norm_w.assign(static_cast<size_t>(n), nullptr);
  w.prj_layer_norm_b.assign(static_cast<size_t>(n), nullptr);
  for (int j = 0; j < n; ++j) {
    if (!bind_layer(ctx, "prj.layer_norms", j,
                    {{"weight", Types::F32, {e}, &w.prj_layer_norm_w[j]},
                     {"bias", Types::F32, {e}, &w.prj_layer_norm_b[j]}}))
      return false;
  }
  for (int i = 0; i < hp.prj_n_layers; ++i) {
    GraniteNarProjectorLayer& l = w.projector.emplace_back();
    if (!bind_layer(ctx, "prj.blocks", i,
                    {
                        {"norm_attn.weight", Types::F32, {p}, &l.norm_attn_w},
                        {"norm_attn.bias", Types::F32, {p}, &l.norm_attn_b},
                        {"cross_attn_q.weight", Types::Matrix, {p, p}, &l.q_w},
                        {"cross_attn_q.bias", Types::F32, {p}, &l.q_b},
                        {"cross_attn_k.weight", Types::Matrix, {p, p}, &l.k_w},
                        {"cross_attn_k.bias", Types::F32, {p}, &l.k_b},
                        {"cross_attn_v.weight", Types::Matrix, {p, p}, &l.v_w},
                        {"cross_attn_v.bias", Types::F32, {p}, &l.v_b},
                        {"cross_attn_o.weight", Types::Matrix, {p, p}, &l.o_w},
                        {"cross_attn_o.bias", Types::F32, {p}, &l.o_b},
                        {"norm_ffn.weight", Types::F32, {p}, &l.norm_ffn_w},
                        {"norm_ffn.bias", Types::F32, {p}, &l.norm_ffn_b},
                        {"ffn_fc1.weight", Types::Matrix, {p, mlp}, &l.fc1_w},
                        {"ffn_fc1.bias", Types::F32, {mlp}, &l.fc1_b},
                        {"ffn_fc2.weight", Types::Matrix, {mlp, p}, &l.fc2_w},
                        {"ffn_fc2.bias", Types::F32, {p}, &l.fc2_b},
                    }))
      return false;
  }
  return true;
}

}  // namespace

DecoderShape decoder_shape(const GraniteNarHparams& hp) {
  return {hp.dec_n_layers, hp.dec_hidden,    hp.dec_intermediate, hp.dec_n_heads,
          hp.dec_n_kv_heads, hp.dec_head_dim, hp.vocab_size};
}

DecoderNaming decoder_naming() {
  DecoderNaming naming;
  naming.layer_word = "blocks";
  naming.qk_norm = false;
  naming.tied_head = true;
  return naming;
}

int bind_tensors(ggml_context* ctx, const GraniteNarHparams& hp, GraniteNarWeights& w) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  w = GraniteNarWeights{};
  if (!bind_encoder(ctx, hp, w) || !bind_projector(ctx, hp, w)) return ZELCOR_ERR_GGUF_LOAD;
  return bind_decoder_tensors(ctx, decoder_shape(hp), decoder_naming(), w.decoder, kCaller);
}

}  // namespace zelcor::granite_nar
