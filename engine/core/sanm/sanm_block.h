#pragma once

#include <cstdint>
#include <vector>

struct ggml_context;
struct ggml_tensor;

// SAN-M encoder blocks: self-attention whose values also pass through a depthwise memory
// convolution (FSMN), layer norms with epsilon 1e-12 and a ReLU feed-forward.
namespace zelcor::sanm {

// Block weights (ggml order); biases may be null.
struct SanmLayer {
  ggml_tensor* norm1_w = nullptr;    // d_in
  ggml_tensor* norm1_b = nullptr;    // d_in
  ggml_tensor* qkv_w = nullptr;      // d_in x 3*d_att
  ggml_tensor* qkv_b = nullptr;      // 3*d_att
  ggml_tensor* att_out_w = nullptr;  // d_att x d_att
  ggml_tensor* att_out_b = nullptr;  // d_att
  ggml_tensor* fsmn_w = nullptr;     // K x d_att, no bias
  ggml_tensor* norm2_w = nullptr;    // d_att
  ggml_tensor* norm2_b = nullptr;    // d_att
  ggml_tensor* ffn_w1 = nullptr;     // d_att x d_ff
  ggml_tensor* ffn_b1 = nullptr;     // d_ff
  ggml_tensor* ffn_w2 = nullptr;     // d_ff x d_att
  ggml_tensor* ffn_b2 = nullptr;     // d_att
};

struct SanmOptions {
  int n_heads = 0;
  int d_att = 0;
  int fsmn_kernel = 0;               // K, odd
  ggml_tensor* att_mask = nullptr;   // optional additive mask [T, T, 1, B]
  ggml_tensor* fsmn_mask = nullptr;  // optional frame mask [1, T, B]: 1 valid, 0 padded
  int use_flash = 0;                 // 1 selects flash attention when there is no att_mask
};

// Layer norm with epsilon 1e-12, times the weight, plus the bias (may be null).
ggml_tensor* norm_affine_eps12(ggml_context* ctx, ggml_tensor* x, ggml_tensor* weight, ggml_tensor* bias);

// The memory branch: x [d_att, T, B] plus its depthwise convolution (K frames, zero padded to keep T)
// of the masked input.
ggml_tensor* fsmn_block(ggml_context* ctx, ggml_tensor* x, ggml_tensor* kernel, int k, ggml_tensor* mask);

// The attention sub-layer without residual: x [d_in, T, B] -> [d_att, T, B].
ggml_tensor* san_m_attention(ggml_context* ctx, ggml_tensor* x, const SanmLayer& w, const SanmOptions& o);

// The feed-forward without residual.
ggml_tensor* san_m_ffn(ggml_context* ctx, ggml_tensor* x, const SanmLayer& w);

// One block with both residuals.
ggml_tensor* transformer_block_prenorm(ggml_context* ctx, ggml_tensor* x, const SanmLayer& w,
                                       const SanmOptions& o);

// The first block of a stack: the attention changes the width, so it has no residual.
ggml_tensor* transformer_block_prenorm_noskip(ggml_context* ctx, ggml_tensor* x, const SanmLayer& w,
                                              const SanmOptions& o);

// Fills `out` with an n x d table of sine then cosine encodings of positions 1..n.
void sinusoidal_positions(std::vector<float>& out, int d, int n);

}  // namespace zelcor::sanm
