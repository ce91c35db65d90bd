#include "models/gigaam/gigaam_weights.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::gigaam {
namespace {

constexpr const char* kArch = "gigaam";

using Types = TensorTypes;

template <typename Tensor>
bool bind(ggml_context* ctx, const char* name, Types types, std::initializer_list<int64_t> ne, Tensor*& out) {
  ggml_tensor* bound = nullptr;
  const bool ok = bind_tensor(ctx, name, types, ne, bound, kArch);
  out = bound;
  return ok;
}

bool bind_layer(ggml_context* ctx, const GigaamHParams& hp, int index, GigaamLayerWeights& l) {
  const int64_t d = hp.d_model;
  const int64_t ff = hp.d_ff;
  struct Entry {
    const char* suffix;
    Types types;
    std::initializer_list<int64_t> ne;
    ggml_tensor** field;
  };
  const Entry entries[] = {
      {"norm_ff1.weight", Types::F32, {d}, &l.norm_ff1_w},
      {"norm_ff1.bias", Types::F32, {d}, &l.norm_ff1_b},
      {"ff1.linear1.weight", Types::Matrix, {d, ff}, &l.ff1_linear1_w},
      {"ff1.linear1.bias", Types::F32, {ff}, &l.ff1_linear1_b},
      {"ff1.linear2.weight", Types::Matrix, {ff, d}, &l.ff1_linear2_w},
      {"ff1.linear2.bias", Types::F32, {d}, &l.ff1_linear2_b},
      {"norm_conv.weight", Types::F32, {d}, &l.norm_conv_w},
      {"norm_conv.bias", Types::F32, {d}, &l.norm_conv_b},
      {"conv.pointwise1.bias", Types::F32, {2 * d}, &l.conv_pointwise1_b},
      {"conv.depthwise.weight", Types::Conv, {hp.conv_kernel, 1, d}, &l.conv_depthwise_w},
      {"conv.depthwise.bias", Types::F32, {d}, &l.conv_depthwise_b},
      {"conv.ln.weight", Types::F32, {d}, &l.conv_ln_w},
      {"conv.ln.bias", Types::F32, {d}, &l.conv_ln_b},
      {"conv.pointwise2.bias", Types::F32, {d}, &l.conv_pointwise2_b},
      {"norm_attn.weight", Types::F32, {d}, &l.norm_attn_w},
      {"norm_attn.bias", Types::F32, {d}, &l.norm_attn_b},
      {"attn.linear_q.weight", Types::Matrix, {d, d}, &l.attn_q_w},
      {"attn.linear_q.bias", Types::F32, {d}, &l.attn_q_b},
      {"attn.linear_k.weight", Types::Matrix, {d, d}, &l.attn_k_w},
      {"attn.linear_k.bias", Types::F32, {d}, &l.attn_k_b},
      {"attn.linear_v.weight", Types::Matrix, {d, d}, &l.attn_v_w},
      {"attn.linear_v.bias", Types::F32, {d}, &l.attn_v_b},
      {"attn.linear_out.weight", Types::Matrix, {d, d}, &l.attn_out_w},
      {"attn.linear_out.bias", Types::F32, {d}, &l.attn_out_b},
      {"norm_ff2.weight", Types::F32, {d}, &l.norm_ff2_w},
      {"norm_ff2.bias", Types::F32, {d}, &l.norm_ff2_b},
      {"ff2.linear1.weight", Types::Matrix, {d, ff}, &l.ff2_linear1_w},
      {"ff2.linear1.bias", Types::F32, {ff}, &l.ff2_linear1_b},
      {"ff2.linear2.weight", Types::Matrix, {ff, d}, &l.ff2_linear2_w},
      {"ff2.linear2.bias", Types::F32, {d}, &l.ff2_linear2_b},
      {"norm_out.weight", Types::F32, {d}, &l.norm_out_w},
      {"norm_out.bias", Types::F32, {d}, &l.norm_out_b},
  };
  char name[128];
  for (const Entry& e : entries) {
    std::snprintf(name, sizeof(name), "enc.blocks.%d.%s", index, e.suffix);
    if (!bind(ctx, name, e.types, e.ne, *e.field)) return false;
  }
  // The pointwise convolutions are products: their weights are bound as matrices.
  std::snprintf(name, sizeof(name), "enc.blocks.%d.conv.pointwise1.weight", index);
  if (!bind_unit_kernel_as_matrix(ctx, name, d, 2 * d, l.conv_pointwise1_w, kArch)) return false;
  std::snprintf(name, sizeof(name), "enc.blocks.%d.conv.pointwise2.weight", index);
  return bind_unit_kernel_as_matrix(ctx, name, d, d, l.conv_pointwise2_w, kArch);
}

bool bind_transducer(ggml_context* ctx, const GigaamHParams& hp, GigaamHeadTensors& w) {
  const int64_t h = hp.pred_hidden;
  const int64_t j = hp.joint_hidden;
  if (!bind(ctx, "pred.embed.weight", Types::Matrix, {h, hp.pred_vocab}, w.pred_embed)) return false;
  w.lstm.clear();
  char name[128];
  for (int i = 0; i < hp.pred_n_layers; ++i) {
    GigaamLstmTensors& lstm = w.lstm.emplace_back();
    std::snprintf(name, sizeof(name), "pred.lstm.%d.Wx", i);
    if (!bind(ctx, name, Types::Matrix, {h, 4 * h}, lstm.wx)) return false;
    std::snprintf(name, sizeof(name), "pred.lstm.%d.Wh", i);
    if (!bind(ctx, name, Types::Matrix, {h, 4 * h}, lstm.wh)) return false;
    std::snprintf(name, sizeof(name), "pred.lstm.%d.bias", i);
    if (!bind(ctx, name, Types::F32, {4 * h}, lstm.bias)) return false;
  }
  return bind(ctx, "joint.enc.weight", Types::Matrix, {hp.d_model, j}, w.joint_enc_w) &&
         bind(ctx, "joint.enc.bias", Types::F32, {j}, w.joint_enc_b) &&
         bind(ctx, "joint.pred.weight", Types::Matrix, {h, j}, w.joint_pred_w) &&
         bind(ctx, "joint.pred.bias", Types::F32, {j}, w.joint_pred_b) &&
         bind(ctx, "joint.out.weight", Types::Matrix, {j, hp.joint_num_classes}, w.joint_out_w) &&
         bind(ctx, "joint.out.bias", Types::F32, {hp.joint_num_classes}, w.joint_out_b);
}

}  // namespace

int build_gigaam_weights(ggml_context* ctx, const GigaamHParams& hp, GigaamWeights& w) {
  const int64_t d = hp.d_model;
  const int64_t k = hp.subs_kernel_size;
  bool ok =
      bind(ctx, "frontend.mel_filterbank", Types::F32, {hp.n_fft / 2 + 1, hp.num_mels}, w.mel_filterbank) &&
      bind(ctx, "frontend.window", Types::F32, {hp.win_length}, w.window) &&
      bind(ctx, "enc.pre_encode.conv.0.weight", Types::Conv, {k, hp.feat_in, d}, w.subs_conv0_w) &&
      bind(ctx, "enc.pre_encode.conv.0.bias", Types::F32, {d}, w.subs_conv0_b) &&
      bind(ctx, "enc.pre_encode.conv.2.weight", Types::Conv, {k, d, d}, w.subs_conv2_w) &&
      bind(ctx, "enc.pre_encode.conv.2.bias", Types::F32, {d}, w.subs_conv2_b);
  if (!ok) return ZELCOR_ERR_GGUF_LOAD;
  // Layers are bound one by one, so a count the file does not back fails at its first missing tensor.
  w.layers.clear();
  for (int i = 0; i < hp.n_layers; ++i) {
    if (!bind_layer(ctx, hp, i, w.layers.emplace_back())) return ZELCOR_ERR_GGUF_LOAD;
  }
  w.head = GigaamHeadTensors{};
  if (hp.head_kind == kGigaamHeadCtc) {
    ok = bind(ctx, "head.ctc.weight", Types::Conv, {1, d, hp.head_num_classes}, w.head.ctc_w) &&
         bind(ctx, "head.ctc.bias", Types::F32, {hp.head_num_classes}, w.head.ctc_b);
  } else {
    ok = bind_transducer(ctx, hp, w.head);
  }
  return ok ? ZELCOR_OK : ZELCOR_ERR_GGUF_LOAD;
}

}  // namespace zelcor::gigaam
