#include "models/granite_speech5_ctc/granite5_ctc_weights.h"

#include <cstdio>
#include <initializer_list>

#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::granite5_ctc {
namespace {

constexpr const char* kArch = "granite5_ctc";
using Types = TensorTypes;

bool bind_block(ggml_context* ctx, const Granite5CtcHParams& hp, int index, Granite5CtcBlockWeights& b) {
  const int64_t d = hp.hidden;
  const int64_t ff = hp.intermediate;
  const int64_t a = static_cast<int64_t>(hp.n_heads) * hp.head_dim;
  const int64_t c = granite5_conv_channels(hp);
  struct Entry {
    const char* suffix;
    Types types;
    std::initializer_list<int64_t> ne;
    ggml_tensor** slot;
  };
  const Entry entries[] = {
      {"norm_ff1.weight", Types::F32, {d}, &b.norm_ff1_w},
      {"norm_ff1.bias", Types::F32, {d}, &b.norm_ff1_b},
      {"ff1.linear1.weight", Types::Matrix, {d, ff}, &b.ff1_linear1_w},
      {"ff1.linear1.bias", Types::F32, {ff}, &b.ff1_linear1_b},
      {"ff1.linear2.weight", Types::Matrix, {ff, d}, &b.ff1_linear2_w},
      {"ff1.linear2.bias", Types::F32, {d}, &b.ff1_linear2_b},
      {"norm_attn.weight", Types::F32, {d}, &b.norm_attn_w},
      {"norm_attn.bias", Types::F32, {d}, &b.norm_attn_b},
      {"attn.q.weight", Types::Matrix, {d, a}, &b.attn_q_w},
      {"attn.kv.weight", Types::Matrix, {d, 2 * a}, &b.attn_kv_w},
      {"attn.out.weight", Types::Matrix, {a, d}, &b.attn_out_w},
      {"attn.out.bias", Types::F32, {d}, &b.attn_out_b},
      {"attn.rel_pos_emb.weight",
       Types::Matrix,
       {hp.head_dim, 2 * static_cast<int64_t>(hp.max_pos_emb) + 1},
       &b.attn_rel_pos_emb},
      {"norm_conv.weight", Types::F32, {d}, &b.norm_conv_w},
      {"norm_conv.bias", Types::F32, {d}, &b.norm_conv_b},
      {"conv.pointwise1.weight", Types::Matrix, {d, 2 * c}, &b.conv_pointwise1_w},
      {"conv.pointwise1.bias", Types::F32, {2 * c}, &b.conv_pointwise1_b},
      {"conv.depthwise.weight", Types::Conv, {hp.conv_kernel_size, 1, c}, &b.conv_depthwise_w},
      {"conv.bn.weight", Types::F32, {c}, &b.bn_w},
      {"conv.bn.bias", Types::F32, {c}, &b.bn_b},
      {"conv.bn.running_mean", Types::F32, {c}, &b.bn_mean},
      {"conv.bn.running_var", Types::F32, {c}, &b.bn_var},
      {"conv.pointwise2.weight", Types::Matrix, {c, d}, &b.conv_pointwise2_w},
      {"conv.pointwise2.bias", Types::F32, {d}, &b.conv_pointwise2_b},
      {"norm_ff2.weight", Types::F32, {d}, &b.norm_ff2_w},
      {"norm_ff2.bias", Types::F32, {d}, &b.norm_ff2_b},
      {"ff2.linear1.weight", Types::Matrix, {d, ff}, &b.ff2_linear1_w},
      {"ff2.linear1.bias", Types::F32, {ff}, &b.ff2_linear1_b},
      {"ff2.linear2.weight", Types::Matrix, {ff, d}, &b.ff2_linear2_w},
      {"ff2.linear2.bias", Types::F32, {d}, &b.ff2_linear2_b},
      {"norm_out.weight", Types::F32, {d}, &b.norm_out_w},
      {"norm_out.bias", Types::F32, {d}, &b.norm_out_b},
  };
  char name[128];
  for (const Entry& e : entries) {
    std::snprintf(name, sizeof(name), "enc.blocks.%d.%s", index, e.suffix);
    if (!bind_tensor(ctx, name, e.types, e.ne, *e.slot, kArch)) return false;
  }
  return true;
}

}  // namespace

int bind_granite5_ctc_weights(ggml_context* ctx, const Granite5CtcHParams& hp, Granite5CtcWeights& w) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  w = Granite5CtcWeights{};
  const int64_t d = hp.hidden;
  const bool head =
      bind_tensor(ctx, "enc.input_linear.weight", Types::Matrix, {hp.input_dim, d}, w.input_linear_w,
                  kArch) &&
      bind_tensor(ctx, "enc.input_linear.bias", Types::F32, {d}, w.input_linear_b, kArch) &&
      bind_tensor(ctx, "enc.ctc_proj.weight", Types::Matrix, {d, hp.output_dim}, w.ctc_proj_w, kArch) &&
      bind_tensor(ctx, "enc.ctc_proj.bias", Types::F32, {hp.output_dim}, w.ctc_proj_b, kArch) &&
      bind_tensor(ctx, "enc.ctc_bypass.weight", Types::Matrix, {hp.output_dim, d}, w.ctc_bypass_w, kArch) &&
      bind_tensor(ctx, "enc.ctc_bypass.bias", Types::F32, {d}, w.ctc_bypass_b, kArch);
  if (!head) return ZELCOR_ERR_GGUF_LOAD;
  // Blocks are bound one by one, so a count the file does not back fails at its first missing tensor.
  for (int i = 0; i < hp.n_layers; ++i) {
    if (!bind_block(ctx, hp, i, w.blocks.emplace_back())) return ZELCOR_ERR_GGUF_LOAD;
  }
  const bool tables =
      bind_tensor(ctx, "frontend.mel_filterbank", Types::F32,
                  {static_cast<int64_t>(hp.n_fft) / 2 + 1, hp.num_mels}, w.mel_filterbank, kArch) &&
      bind_tensor(ctx, "frontend.window", Types::F32, {hp.win_length}, w.window, kArch);
  return tables ? ZELCOR_OK : ZELCOR_ERR_GGUF_LOAD;
}

}  // namespace zelcor::granite5_ctc
