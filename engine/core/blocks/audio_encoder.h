#pragma once

#include <cstdint>
#include <vector>

#include "core/weights/tensor_table.h"

struct ggml_context;
struct ggml_tensor;

// The blocks of a Whisper-style audio encoder: two kernel-3 convolutions with GELU, the second of
// stride 2, learned absolute positions, and pre-norm transformer layers (layer norm with eps 1e-5,
// attention without a key bias, a GELU feed-forward). Between the blocks a sequence is
// [width, T, B]: B items of T frames, each frame's values contiguous.
namespace zelcor {

// The tensors of one encoder layer. The key projection has no bias.
struct AudioEncoderLayer {
  ggml_tensor *attn_norm_w = nullptr, *attn_norm_b = nullptr;
  ggml_tensor *q_w = nullptr, *q_b = nullptr, *k_w = nullptr, *v_w = nullptr, *v_b = nullptr;
  ggml_tensor *out_w = nullptr, *out_b = nullptr;
  ggml_tensor *ffn_norm_w = nullptr, *ffn_norm_b = nullptr;
  ggml_tensor *fc1_w = nullptr, *fc1_b = nullptr, *fc2_w = nullptr, *fc2_b = nullptr;
};

// The file's tensors of layer `index`, in binding order: "enc.blocks.<index>." followed by
// norm_attn.{weight,bias}, attn.q.{weight,bias}, attn.k.weight, attn.v.{weight,bias},
// attn.out.{weight,bias}, norm_ffn.{weight,bias}, ffn.fc1.{weight,bias}, ffn.fc2.{weight,bias}.
// Norms and biases are F32; the matrices take any weight type.
std::vector<TensorEntry> audio_encoder_layer_entries(int64_t d_model, int64_t ffn_dim, int index,
                                                     AudioEncoderLayer& layer);

// GELU (erf form) of a kernel-3 convolution with one zero frame of padding at each end, plus its
// bias: x [T, C_in, B] time-major, result [T_out, C_out, B]. An F16 kernel accumulates in F32.
ggml_tensor* audio_conv_gelu(ggml_context* ctx, ggml_tensor* x, ggml_tensor* kernel, ggml_tensor* bias,
                             int stride);

// Both convolutions, of stride 1 and then 2, over time-major features [n_frames, n_mels, B]:
// [d_model, n_frames / 2, B] for an even frame count.
ggml_tensor* audio_conv_stem(ggml_context* ctx, ggml_tensor* features, ggml_tensor* conv0_w,
                             ggml_tensor* conv0_b, ggml_tensor* conv1_w, ggml_tensor* conv1_b);

// Attention of x [d, n, B] over source [d, t, B] in n_heads heads of d / n_heads values, scaled by
// 1 / sqrt(d / n_heads): W_out heads(W_q x + b_q, W_k source, W_v source + b_v) + b_out. `mask` is an
// additive F16 [t, n, 1, B] or null; biases may be null. Result [d, n, B].
ggml_tensor* projected_attention(ggml_context* ctx, ggml_tensor* x, ggml_tensor* source, ggml_tensor* q_w,
                                 ggml_tensor* q_b, ggml_tensor* k_w, ggml_tensor* v_w, ggml_tensor* v_b,
                                 ggml_tensor* out_w, ggml_tensor* out_b, ggml_tensor* mask, int64_t n_heads,
                                 bool flash);

// W_fc2 GELU(W_fc1 norm_affine(x) + b_fc1) + b_fc2, GELU in erf form.
ggml_tensor* gelu_feed_forward(ggml_context* ctx, ggml_tensor* x, ggml_tensor* norm_w, ggml_tensor* norm_b,
                               ggml_tensor* fc1_w, ggml_tensor* fc1_b, ggml_tensor* fc2_w,
                               ggml_tensor* fc2_b);

// One layer over x [d, T, B]: x + attention(norm(x)) with every frame seeing every frame of its item,
// then + the feed-forward of the result.
ggml_tensor* audio_encoder_layer(ggml_context* ctx, ggml_tensor* x, const AudioEncoderLayer& layer,
                                 int64_t n_heads, bool flash);

}  // namespace zelcor
