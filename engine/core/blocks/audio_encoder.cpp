#include "core/blocks/audio_encoder.h"

#include <cmath>
#include <string>

#include <ggml.h>

#include "core/blocks/conv_blocks.h"
#include "core/blocks/graph_helpers.h"
#include "core/blocks/head_attention.h"

namespace zelcor {
namespace {

// [d, n, B] -> contiguous [hd, n, H, B]
ggml_tensor* split_heads(ggml_context* ctx, ggml_tensor* x, int64_t n_heads) {
  const int64_t hd = x->ne[0] / n_heads;
  return ggml_cont(ctx,
                   ggml_permute(ctx, ggml_reshape_4d(ctx, x, hd, n_heads, x->ne[1], x->ne[2]), 0, 2, 1, 3));
}

}  // namespace

std::vector<TensorEntry> audio_encoder_layer_entries(int64_t d_model, int64_t ffn_dim, int index,
                                                     AudioEncoderLayer& layer) {
  using T = TensorTypes;
  const int64_t d = d_model, f = ffn_dim;
  std::vector<TensorEntry> entries = {
      {"norm_attn.weight", T::F32, {d}, &layer.attn_norm_w},
      {"norm_attn.bias", T::F32, {d}, &layer.attn_norm_b},
      {"attn.q.weight", T::Matrix, {d, d}, &layer.q_w},
      {"attn.q.bias", T::F32, {d}, &layer.q_b},
      {"attn.k.weight", T::Matrix, {d, d}, &layer.k_w},
      {"attn.v.weight", T::Matrix, {d, d}, &layer.v_w},
      {"attn.v.bias", T::F32, {d}, &layer.v_b},
      {"attn.out.weight", T::Matrix, {d, d}, &layer.out_w},
      {"attn.out.bias", T::F32, {d}, &layer.out_b},
      {"norm_ffn.weight", T::F32, {d}, &layer.ffn_norm_w},
      {"norm_ffn.bias", T::F32, {d}, &layer.ffn_norm_b},
      {"ffn.fc1.weight", T::Matrix, {d, f}, &layer.fc1_w},
      {"ffn.fc1.bias", T::F32, {f}, &layer.fc1_b},
      {"ffn.fc2.weight", T::Matrix, {f, d}, &layer.fc2_w},
      {"ffn.fc2.bias", T::F32, {d}, &layer.fc2_b},
  };
  const std::string prefix = "enc.blocks." + std::to_string(index) + ".";
  for (TensorEntry& e : entries) e.name = prefix + e.name;
  return entries;
}

ggml_tensor* audio_conv_gelu(ggml_context* ctx, ggml_tensor* x, ggml_tensor* kernel, ggml_tensor* bias,
                             int stride) {
  ggml_tensor* conv = conv1d_im2col(ctx, kernel, x, stride, 1, 1);  // [T_out, C_out, B]
  if (bias != nullptr) conv = ggml_add(ctx, conv, ggml_reshape_3d(ctx, bias, 1, bias->ne[0], 1));
  return ggml_gelu_erf(ctx, conv);
}

ggml_tensor* audio_conv_stem(ggml_context* ctx, ggml_tensor* features, ggml_tensor* conv0_w,
                             ggml_tensor* conv0_b, ggml_tensor* conv1_w, ggml_tensor* conv1_b) {
  ggml_tensor* x = audio_conv_gelu(ctx, features, conv0_w, conv0_b, 1);
  x = audio_conv_gelu(ctx, x, conv1_w, conv1_b, 2);
  return ggml_cont(ctx, ggml_transpose(ctx, x));
}

ggml_tensor* projected_attention(ggml_context* ctx, ggml_tensor* x, ggml_tensor* source, ggml_tensor* q_w,
                                 ggml_tensor* q_b, ggml_tensor* k_w, ggml_tensor* v_w, ggml_tensor* v_b,
                                 ggml_tensor* out_w, ggml_tensor* out_b, ggml_tensor* mask, int64_t n_heads,
                                 bool flash) {
  const int64_t hd = x->ne[0] / n_heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
  ggml_tensor* q = split_heads(ctx, linear(ctx, x, q_w, q_b), n_heads);
  ggml_tensor* k = split_heads(ctx, linear(ctx, source, k_w, nullptr), n_heads);
  ggml_tensor* v = split_heads(ctx, linear(ctx, source, v_w, v_b), n_heads);
  return linear(ctx, attend_heads(ctx, q, k, v, mask, scale, hd, flash), out_w, out_b);
}

ggml_tensor* gelu_feed_forward(ggml_context* ctx, ggml_tensor* x, ggml_tensor* norm_w, ggml_tensor* norm_b,
                               ggml_tensor* fc1_w, ggml_tensor* fc1_b, ggml_tensor* fc2_w,
                               ggml_tensor* fc2_b) {
  ggml_tensor* hidden = ggml_gelu_erf(ctx, linear(ctx, norm_affine(ctx, x, norm_w, norm_b), fc1_w, fc1_b));
  return linear(ctx, hidden, fc2_w, fc2_b);
}

ggml_tensor* audio_encoder_layer(ggml_context* ctx, ggml_tensor* x, const AudioEncoderLayer& layer,
                                 int64_t n_heads, bool flash) {
  const AudioEncoderLayer& b = layer;
  ggml_tensor* normed = norm_affine(ctx, x, b.attn_norm_w, b.attn_norm_b);
  x = ggml_add(ctx, x,
               projected_attention(ctx, normed, normed, b.q_w, b.q_b, b.k_w, b.v_w, b.v_b, b.out_w, b.out_b,
                                   nullptr, n_heads, flash));
  return ggml_add(ctx, x,
                  gelu_feed_forward(ctx, x, b.ffn_norm_w, b.ffn_norm_b, b.fc1_w, b.fc1_b, b.fc2_w, b.fc2_b));
}

}  // namespace zelcor
