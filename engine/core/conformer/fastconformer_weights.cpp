#include "core/conformer/fastconformer_weights.h"

#include <string>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor {
namespace {

using T = TensorTypes;

std::vector<float> read_back(const ggml_tensor* t) {
  std::vector<float> values(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, values.data(), 0, values.size() * sizeof(float));
  return values;
}

}  // namespace

std::vector<TensorEntry> fastconformer_pre_encode_entries(const FastConformerDims& dims, SubsamplingWeights& s) {
  const int64_t c = dims.subsampling_channels;
  std::vector<TensorEntry> entries = {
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
      {"enc.pre_encode.out.weight", T::Matrix, {dims.pre_encode_width, dims.d_model}, &s.out_w},
      {"enc.pre_encode.out.bias", T::F32, {dims.d_model}, &s.out_b},
  };
  for (TensorEntry& e : entries) e.name = dims.name_prefix + e.name;
  return entries;
}

std::vector<TensorEntry> fastconformer_block_entries(const FastConformerDims& dims, int index, FastConformerBlock& b) {
  const int64_t d = dims.d_model, f = dims.d_ff, hd = dims.d_model / dims.n_heads;
  const bool bias = dims.biases, bn = dims.batch_norm;
  ConformerWeights& l = b.layer;
  struct Optional {
    bool present;
    TensorEntry entry;
  };
  const Optional all[] = {
      {true, {"norm_ff1.weight", T::F32, {d}, &l.ff1_norm_w}},
      {true, {"norm_ff1.bias", T::F32, {d}, &l.ff1_norm_b}},
      {true, {"ff1.linear1.weight", T::Matrix, {d, f}, &l.ff1_w1}},
      {bias, {"ff1.linear1.bias", T::F32, {f}, &l.ff1_b1}},
      {true, {"ff1.linear2.weight", T::Matrix, {f, d}, &l.ff1_w2}},
      {bias, {"ff1.linear2.bias", T::F32, {d}, &l.ff1_b2}},
      {true, {"norm_attn.weight", T::F32, {d}, &l.att_norm_w}},
      {true, {"norm_attn.bias", T::F32, {d}, &l.att_norm_b}},
      {true, {"attn.linear_q.weight", T::Matrix, {d, d}, &l.q_w}},
      {bias, {"attn.linear_q.bias", T::F32, {d}, &l.q_b}},
      {true, {"attn.linear_k.weight", T::Matrix, {d, d}, &l.k_w}},
      {bias, {"attn.linear_k.bias", T::F32, {d}, &l.k_b}},
      {true, {"attn.linear_v.weight", T::Matrix, {d, d}, &l.v_w}},
      {bias, {"attn.linear_v.bias", T::F32, {d}, &l.v_b}},
      {true, {"attn.linear_out.weight", T::Matrix, {d, d}, &l.out_w}},
      {bias, {"attn.linear_out.bias", T::F32, {d}, &l.out_b}},
      {true, {"attn.linear_pos.weight", T::Matrix, {d, d}, &l.pos_w}},
      {true, {"attn.pos_bias_u", T::F32, {hd, dims.n_heads}, &l.pos_bias_u}},
      {true, {"attn.pos_bias_v", T::F32, {hd, dims.n_heads}, &l.pos_bias_v}},
      {true, {"norm_conv.weight", T::F32, {d}, &l.conv_norm_w}},
      {true, {"norm_conv.bias", T::F32, {d}, &l.conv_norm_b}},
      {true, {"conv.pointwise1.weight", T::Conv, {1, d, 2 * d}, &l.pw1_w}},
      {bias, {"conv.pointwise1.bias", T::F32, {2 * d}, &l.pw1_b}},
      {true, {"conv.depthwise.weight", T::Conv, {dims.conv_kernel, 1, d}, &l.dw_w}},
      {bias, {"conv.depthwise.bias", T::F32, {d}, &l.dw_b}},
      {true, {"conv.pointwise2.weight", T::Conv, {1, d, d}, &l.pw2_w}},
      {bias, {"conv.pointwise2.bias", T::F32, {d}, &l.pw2_b}},
      {true, {"conv.bn.weight", T::F32, {d}, bn ? &b.bn_weight : &l.conv_ln_w}},
      {true, {"conv.bn.bias", T::F32, {d}, bn ? &b.bn_bias : &l.conv_ln_b}},
      {bn, {"conv.bn.running_mean", T::F32, {d}, &b.bn_mean}},
      {bn, {"conv.bn.running_var", T::F32, {d}, &b.bn_var}},
      {true, {"norm_ff2.weight", T::F32, {d}, &l.ff2_norm_w}},
      {true, {"norm_ff2.bias", T::F32, {d}, &l.ff2_norm_b}},
      {true, {"ff2.linear1.weight", T::Matrix, {d, f}, &l.ff2_w1}},
      {bias, {"ff2.linear1.bias", T::F32, {f}, &l.ff2_b1}},
      {true, {"ff2.linear2.weight", T::Matrix, {f, d}, &l.ff2_w2}},
      {bias, {"ff2.linear2.bias", T::F32, {d}, &l.ff2_b2}},
      {true, {"norm_out.weight", T::F32, {d}, &l.out_norm_w}},
      {true, {"norm_out.bias", T::F32, {d}, &l.out_norm_b}},
  };
  const std::string prefix = dims.name_prefix + "enc.blocks." + std::to_string(index) + ".";
  std::vector<TensorEntry> entries;
  for (const Optional& o : all) {
    if (!o.present) continue;
    entries.push_back(o.entry);
    entries.back().name = prefix + o.entry.name;
  }
  return entries;
}

int bind_fastconformer_weights(ggml_context* ctx, const FastConformerDims& dims, FastConformerWeights& w,
                               const char* caller) {
  if (int status = bind_tensor_table(ctx, fastconformer_pre_encode_entries(dims, w.pre_encode), caller))
    return status;
  w.enc_blocks.assign(static_cast<size_t>(dims.n_layers > 0 ? dims.n_layers : 0), {});
  for (size_t i = 0; i < w.enc_blocks.size(); ++i) {
    if (int status = bind_tensor_table(
            ctx, fastconformer_block_entries(dims, static_cast<int>(i), w.enc_blocks[i]), caller))
      return status;
  }
  return ZELCOR_OK;
}

std::vector<BatchNormFold> fastconformer_batch_norms(std::vector<FastConformerBlock>& blocks) {
  std::vector<BatchNormFold> folds;
  for (FastConformerBlock& b : blocks) {
    if (b.bn_weight == nullptr || b.bn_bias == nullptr || b.bn_mean == nullptr || b.bn_var == nullptr) continue;
    folds.push_back({b.bn_weight, b.bn_bias, b.bn_mean, b.bn_var, &b.layer.bn_scale, &b.layer.bn_shift});
  }
  return folds;
}

std::vector<ConvPwPromotion> fastconformer_pointwise_kernels(std::vector<FastConformerBlock>& blocks) {
  std::vector<ConvPwPromotion> entries;
  for (FastConformerBlock& b : blocks) {
    entries.push_back({&b.layer.pw1_w, b.layer.pw1_w});
    entries.push_back({&b.layer.pw2_w, b.layer.pw2_w});
  }
  return entries;
}

std::vector<ggml_tensor*> fastconformer_product_weights(const FastConformerWeights& w) {
  std::vector<ggml_tensor*> out{w.pre_encode.out_w};
  for (const FastConformerBlock& b : w.enc_blocks) {
    const ConformerWeights& l = b.layer;
    out.insert(out.end(), {l.ff1_w1, l.ff1_w2, l.q_w, l.k_w, l.v_w, l.out_w, l.pos_w, l.ff2_w1, l.ff2_w2});
  }
  return out;
}

size_t fuse_query_biases(std::vector<FastConformerBlock>& blocks, int64_t d_model, int64_t n_heads,
                         const char* caller) {
  if (n_heads <= 0 || d_model != (d_model / n_heads) * n_heads) {
    log_printf(ZELCOR_LOG_ERROR, "%s: d_model (%lld) != head_dim*n_heads; skipping encoder Q-bias fusion", caller,
               static_cast<long long>(d_model));
    return 0;
  }
  size_t fused = 0;
  for (FastConformerBlock& b : blocks) {
    ConformerWeights& l = b.layer;
    if (l.q_b == nullptr || l.pos_bias_u == nullptr || l.pos_bias_v == nullptr) continue;
    const std::vector<float> q = read_back(l.q_b);
    for (ggml_tensor* bias : {l.pos_bias_u, l.pos_bias_v}) {
      std::vector<float> values = read_back(bias);
      for (size_t i = 0; i < values.size(); ++i) values[i] += q[i];
      ggml_backend_tensor_set(bias, values.data(), 0, values.size() * sizeof(float));
    }
    l.q_b = nullptr;
    ++fused;
  }
  if (fused > 0) {
    log_printf(ZELCOR_LOG_INFO, "%s: fused Q bias into pos_u/pos_v for %zu encoder blocks", caller, fused);
  }
  return fused;
}

}  // namespace zelcor
