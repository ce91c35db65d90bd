#include "models/sortformer/sortformer_weights.h"

#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::sortformer {
namespace {

constexpr const char* kCaller = "sortformer";
using T = TensorTypes;

std::vector<TensorEntry> block_entries(const SortformerHParams& hp, int index, TransformerBlockWeights& b) {
  const int64_t h = hp.tf_d_model, f = hp.tf_d_ff;
  std::vector<TensorEntry> e = {
      {"norm_1.weight", T::F32, {h}, &b.norm_1_w},
      {"norm_1.bias", T::F32, {h}, &b.norm_1_b},
      {"attn.q.weight", T::Matrix, {h, h}, &b.q_w},
      {"attn.q.bias", T::F32, {h}, &b.q_b},
      {"attn.k.weight", T::Matrix, {h, h}, &b.k_w},
      {"attn.k.bias", T::F32, {h}, &b.k_b},
      {"attn.v.weight", T::Matrix, {h, h}, &b.v_w},
      {"attn.v.bias", T::F32, {h}, &b.v_b},
      {"attn.out.weight", T::Matrix, {h, h}, &b.out_w},
      {"attn.out.bias", T::F32, {h}, &b.out_b},
      {"norm_2.weight", T::F32, {h}, &b.norm_2_w},
      {"norm_2.bias", T::F32, {h}, &b.norm_2_b},
      {"ff.in.weight", T::Matrix, {h, f}, &b.ff_in_w},
      {"ff.in.bias", T::F32, {f}, &b.ff_in_b},
      {"ff.out.weight", T::Matrix, {f, h}, &b.ff_out_w},
      {"ff.out.bias", T::F32, {h}, &b.ff_out_b},
  };
  const std::string block = "tf.blocks." + std::to_string(index) + ".";
  for (TensorEntry& entry : e) entry.name = block + entry.name;
  return e;
}

int bind_prefixed(ggml_context* ctx, std::vector<TensorEntry> entries, const std::string& prefix) {
  for (TensorEntry& e : entries) e.name = prefix + e.name;
  return bind_tensor_table(ctx, entries, kCaller);
}

}  // namespace

int bind_sortformer_head_weights(ggml_context* ctx, const SortformerHParams& hp, SortformerHeadWeights& w,
                                 const std::string& prefix) {
  const int64_t d = hp.enc_d_model, h = hp.tf_d_model, s = hp.max_speakers;
  if (int status = bind_prefixed(ctx,
                                 {{"diar.encoder_proj.weight", T::Matrix, {d, h}, &w.proj_w},
                                  {"diar.encoder_proj.bias", T::F32, {h}, &w.proj_b}},
                                 prefix))
    return status;
  w.blocks.assign(static_cast<size_t>(hp.tf_n_layers), {});
  for (int i = 0; i < hp.tf_n_layers; ++i) {
    if (int status = bind_prefixed(ctx, block_entries(hp, i, w.blocks[static_cast<size_t>(i)]), prefix))
      return status;
  }
  return bind_prefixed(ctx,
                       {{"diar.fc1.weight", T::Matrix, {h, h}, &w.fc1_w},
                        {"diar.fc1.bias", T::F32, {h}, &w.fc1_b},
                        {"diar.single_spk_head.weight", T::Matrix, {h, s}, &w.single_w},
                        {"diar.single_spk_head.bias", T::F32, {s}, &w.single_b},
                        {"diar.spk_head.weight", T::Matrix, {2 * h, s}, &w.spk_w},
                        {"diar.spk_head.bias", T::F32, {s}, &w.spk_b}},
                       prefix);
}

}  // namespace zelcor::sortformer
