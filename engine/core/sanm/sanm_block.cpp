#include "core/sanm/sanm_block.h"

#include <ggml.h>

#include <cmath>

#include "core/blocks/conv_blocks.h"
#include "core/blocks/graph_helpers.h"

namespace zelcor::sanm {

ggml_tensor* norm_affine_eps12(ggml_context* ctx, ggml_tensor* x, ggml_tensor* weight, ggml_tensor* bias) {
  ggml_tensor* y = ggml_mul(ctx, ggml_norm(ctx, x, 1e-12f), weight);
  return bias != nullptr ? ggml_add(ctx, y, bias) : y;
}

ggml_tensor* fsmn_block(ggml_context* ctx, ggml_tensor* x, ggml_tensor* kernel, int k, ggml_tensor* mask) {
  // The convolution runs along the frames on the channel-major rows as they are, so the sum is one pass
  // over x with no transposes around it.
  ggml_tensor* m = mask != nullptr ? ggml_mul(ctx, x, mask) : x;
  if (!ggml_is_contiguous(m)) m = ggml_cont(ctx, m);
  return ggml_add(ctx, conv1d_depthwise_channels_last(ctx, kernel, m, (k - 1) / 2), x);
}

ggml_tensor* san_m_attention(ggml_context* ctx, ggml_tensor* x, const SanmLayer& w, const SanmOptions& o) {
  const int64_t d = o.d_att, t = x->ne[1], b = x->ne[2];
  const int64_t heads = o.n_heads, hd = d / heads;
  ggml_tensor* qkv = linear(ctx, x, w.qkv_w, w.qkv_b);  // [3*d_att, T, B]
  auto slice = [&](int i) {
    return ggml_cont(ctx,
                     ggml_view_3d(ctx, qkv, d, t, b, qkv->nb[1], qkv->nb[2], i * d * ggml_element_size(qkv)));
  };
  ggml_tensor* q = slice(0);
  ggml_tensor* k = slice(1);
  ggml_tensor* v = slice(2);
  ggml_tensor* f = fsmn_block(ctx, v, w.fsmn_w, o.fsmn_kernel, o.fsmn_mask);
  auto split_heads = [&](ggml_tensor* a) {  // [head_dim, T, heads, B]
    return ggml_permute(ctx, ggml_reshape_4d(ctx, a, hd, heads, t, b), 0, 2, 1, 3);
  };
  q = split_heads(q);
  k = split_heads(k);
  v = split_heads(v);
  const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
  ggml_tensor* joined = nullptr;  // [head_dim, heads, T, B]
  if (o.use_flash == 1 && o.att_mask == nullptr) {
    joined = ggml_flash_attn_ext(ctx, q, k, v, nullptr, scale, 0.0f, 0.0f);
  } else {
    ggml_tensor* scores = ggml_mul_mat(ctx, k, q);  // [T_k, T_q, heads, B]
    if (o.att_mask != nullptr) scores = ggml_add(ctx, scores, o.att_mask);
    ggml_tensor* probs = ggml_soft_max_ext(ctx, scores, nullptr, scale, 0.0f);
    ggml_tensor* vt = ggml_cont(ctx, ggml_transpose(ctx, v));  // [T, head_dim, heads, B]
    joined = ggml_cont(ctx, ggml_permute(ctx, ggml_mul_mat(ctx, vt, probs), 0, 2, 1, 3));
  }
  ggml_tensor* out = linear(ctx, ggml_reshape_3d(ctx, joined, d, t, b), w.att_out_w, w.att_out_b);
  return ggml_add(ctx, out, f);
}

ggml_tensor* san_m_ffn(ggml_context* ctx, ggml_tensor* x, const SanmLayer& w) {
  return linear(ctx, ggml_relu(ctx, linear(ctx, x, w.ffn_w1, w.ffn_b1)), w.ffn_w2, w.ffn_b2);
}

ggml_tensor* transformer_block_prenorm(ggml_context* ctx, ggml_tensor* x, const SanmLayer& w,
                                       const SanmOptions& o) {
  ggml_tensor* x1 =
      ggml_add(ctx, x, san_m_attention(ctx, norm_affine_eps12(ctx, x, w.norm1_w, w.norm1_b), w, o));
  return ggml_add(ctx, x1, san_m_ffn(ctx, norm_affine_eps12(ctx, x1, w.norm2_w, w.norm2_b), w));
}

ggml_tensor* transformer_block_prenorm_noskip(ggml_context* ctx, ggml_tensor* x, const SanmLayer& w,
                                              const SanmOptions& o) {
  ggml_tensor* a = san_m_attention(ctx, norm_affine_eps12(ctx, x, w.norm1_w, w.norm1_b), w, o);
  return ggml_add(ctx, a, san_m_ffn(ctx, norm_affine_eps12(ctx, a, w.norm2_w, w.norm2_b), w));
}

void sinusoidal_positions(std::vector<float>& out, int d, int n) {
  out.assign(static_cast<size_t>(d > 0 ? d : 0) * static_cast<size_t>(n > 0 ? n : 0), 0.0f);
  if (d < 4 || n < 1) return;
  const int half = d / 2;
  std::vector<double> inv(static_cast<size_t>(half));
  for (int i = 0; i < half; ++i) inv[i] = std::exp(-std::log(10000.0) * i / (half - 1));
  for (int r = 0; r < n; ++r) {
    const double p = r + 1;
    float* row = out.data() + static_cast<size_t>(r) * d;
    for (int i = 0; i < half; ++i) {
      row[i] = static_cast<float>(std::sin(p * inv[i]));
      row[half + i] = static_cast<float>(std::cos(p * inv[i]));
    }
  }
}

}  // namespace zelcor::sanm
