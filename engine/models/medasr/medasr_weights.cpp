#include "models/medasr/medasr_weights.h"

#include <cstdio>
#include <initializer_list>
#include <string>

#include "core/api/log.h"
#include "core/decode/host_tensor.h"
#include "core/weights/batch_norm_fold.h"
#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::medasr {
namespace {

constexpr const char* kCaller = "medasr";
using Types = TensorTypes;

bool bind_block(ggml_context* ctx, const MedAsrHParams& hp, int index, MedAsrBlockWeights& b,
                RawBatchNorm& bn) {
  const int64_t d = hp.hidden;
  const int64_t ff = hp.intermediate;
  char prefix[128];
  std::snprintf(prefix, sizeof(prefix), "enc.blocks.%d.", index);
  const std::string p = prefix;
  const auto bind = [&](const char* suffix, Types types, std::initializer_list<int64_t> ne,
                        ggml_tensor*& out) { return bind_tensor(ctx, p + suffix, types, ne, out, kCaller); };
  const auto unit_kernel = [&](const char* suffix, int64_t c_out, ggml_tensor*& out) {
    return bind_unit_kernel_as_matrix(ctx, p + suffix, d, c_out, out, kCaller);
  };
  return bind("norm_ff1.weight", Types::F32, {d}, b.norm_ff1_w) &&
         bind("ff1_up.weight", Types::Matrix, {d, ff}, b.ff1_up_w) &&
         bind("ff1_down.weight", Types::Matrix, {ff, d}, b.ff1_down_w) &&
         bind("norm_attn.weight", Types::F32, {d}, b.norm_attn_w) &&
         bind("attn_q.weight", Types::Matrix, {d, d}, b.attn_q_w) &&
         bind("attn_k.weight", Types::Matrix, {d, d}, b.attn_k_w) &&
         bind("attn_v.weight", Types::Matrix, {d, d}, b.attn_v_w) &&
         bind("attn_o.weight", Types::Matrix, {d, d}, b.attn_o_w) &&
         bind("norm_conv.weight", Types::F32, {d}, b.norm_conv_w) &&
         unit_kernel("conv_pointwise1.weight", 2 * d, b.conv_pointwise1_w) &&
         bind("conv_depthwise.weight", Types::Conv, {hp.conv_kernel, 1, d}, b.conv_depthwise_w) &&
         unit_kernel("conv_pointwise2.weight", d, b.conv_pointwise2_w) &&
         bind("conv_bn.weight", Types::F32, {d}, bn.weight) &&
         bind("conv_bn.bias", Types::F32, {d}, bn.bias) &&
         bind("conv_bn.running_mean", Types::F32, {d}, bn.running_mean) &&
         bind("conv_bn.running_var", Types::F32, {d}, bn.running_var) &&
         bind("norm_ff2.weight", Types::F32, {d}, b.norm_ff2_w) &&
         bind("ff2_up.weight", Types::Matrix, {d, ff}, b.ff2_up_w) &&
         bind("ff2_down.weight", Types::Matrix, {ff, d}, b.ff2_down_w) &&
         bind("norm_post.weight", Types::F32, {d}, b.norm_post_w);
}

}  // namespace

int bind_medasr_weights(ggml_context* ctx, const MedAsrHParams& hp, MedAsrWeights& w, RawBnCatalog& catalog) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  w = MedAsrWeights{};
  const int64_t d = hp.hidden;
  const int64_t k = hp.sub_kernel;
  const auto bind = [&](const char* name, Types types, std::initializer_list<int64_t> ne, ggml_tensor*& out) {
    return bind_tensor(ctx, name, types, ne, out, kCaller);
  };
  const bool front =
      bind("frontend.mel_filterbank", Types::F32, {hp.num_mels, static_cast<int64_t>(hp.n_fft) / 2 + 1},
           w.mel_filterbank) &&
      bind("frontend.window", Types::F32, {hp.win_length}, w.window) &&
      bind("enc.subsampling.dense_0.weight", Types::Matrix, {hp.num_mel_bins, d}, w.dense_0_w) &&
      bind("enc.subsampling.dense_0.bias", Types::F32, {d}, w.dense_0_b) &&
      bind("enc.subsampling.conv_0.weight", Types::Conv, {k, d, d}, w.conv_0_w) &&
      bind("enc.subsampling.conv_0.bias", Types::F32, {d}, w.conv_0_b) &&
      bind("enc.subsampling.conv_1.weight", Types::Conv, {k, d, hp.sub_channels}, w.conv_1_w) &&
      bind("enc.subsampling.conv_1.bias", Types::F32, {hp.sub_channels}, w.conv_1_b) &&
      bind("enc.subsampling.dense_1.weight", Types::Matrix, {hp.sub_channels, d}, w.dense_1_w) &&
      bind("enc.subsampling.dense_1.bias", Types::F32, {d}, w.dense_1_b);
  if (!front) return ZELCOR_ERR_GGUF_LOAD;
  // Layers and their catalog entries grow one by one, so a layer count the file does not back fails at
  // its first missing tensor without reserving room for it.
  catalog.clear();
  for (int i = 0; i < hp.n_layers; ++i) {
    if (!bind_block(ctx, hp, i, w.blocks.emplace_back(), catalog.emplace_back())) return ZELCOR_ERR_GGUF_LOAD;
  }
  const bool back =
      bind("enc.out_norm.weight", Types::F32, {d}, w.out_norm_w) &&
      bind_unit_kernel_as_matrix(ctx, "ctc.proj.weight", d, hp.vocab_size, w.ctc_proj_w, kCaller) &&
      bind("ctc.proj.bias", Types::F32, {hp.vocab_size}, w.ctc_proj_b);
  return back ? ZELCOR_OK : ZELCOR_ERR_GGUF_LOAD;
}

int fuse_batch_norm(const MedAsrHParams& hp, MedAsrWeights& w, RawBnCatalog& catalog) {
  if (hp.n_layers < 1 || hp.hidden < 1) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (catalog.size() != static_cast<size_t>(hp.n_layers)) {
    log_printf(ZELCOR_LOG_ERROR, "medasr fuse_batch_norm: raw BN catalog size %zu != n_layers %d",
               catalog.size(), hp.n_layers);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  const size_t width = static_cast<size_t>(hp.hidden);
  w.bn_scale.assign(catalog.size(), std::vector<float>(width, 0.0f));
  w.bn_shift.assign(catalog.size(), std::vector<float>(width, 0.0f));
  std::vector<float> gamma, beta, mean, var;
  for (size_t l = 0; l < catalog.size(); ++l) {
    const RawBatchNorm& bn = catalog[l];
    if (bn.weight != nullptr) tensor_to_host_f32(bn.weight, gamma, kCaller);
    if (bn.bias != nullptr) tensor_to_host_f32(bn.bias, beta, kCaller);
    if (bn.running_mean != nullptr) tensor_to_host_f32(bn.running_mean, mean, kCaller);
    if (bn.running_var != nullptr) tensor_to_host_f32(bn.running_var, var, kCaller);
    const bool complete = bn.weight != nullptr && bn.bias != nullptr && bn.running_mean != nullptr &&
                          bn.running_var != nullptr && gamma.size() == width && beta.size() == width &&
                          mean.size() == width && var.size() == width;
    if (!complete) {
      log_printf(ZELCOR_LOG_ERROR, "medasr fuse_batch_norm: missing raw BN tensor at layer %d",
                 static_cast<int>(l));
      return ZELCOR_ERR_GGUF_LOAD;
    }
    fold_batch_norm(gamma.data(), beta.data(), mean.data(), var.data(), width, w.bn_scale[l].data(),
                    w.bn_shift[l].data());
  }
  catalog.clear();
  return ZELCOR_OK;
}

}  // namespace zelcor::medasr
