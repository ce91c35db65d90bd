#include "core/sanm/shaw_block_attention.h"

#include <ggml.h>

#include <cmath>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"
#include "zelcor.h"

namespace zelcor::granite_conformer {

ggml_tensor* shaw_rel_shift(ggml_context* ctx, ggml_tensor* pos) {
  const int64_t r = pos->ne[0], c = pos->ne[1];
  ggml_tensor* padded = ggml_pad_ext(ctx, pos, 1, 0, 0, 0, 0, 0, 0, 0);  // [R + 1, C, ...]
  const size_t es = ggml_element_size(padded);
  ggml_tensor* rows = ggml_view_4d(ctx, padded, c, r, padded->ne[2], padded->ne[3], c * es, padded->nb[2],
                                   padded->nb[3], c * es);  // C-wide rows without the first
  return ggml_reshape_4d(ctx, ggml_cont(ctx, rows), r, c, pos->ne[2], pos->ne[3]);
}

ggml_tensor* shaw_block_attn(ggml_context* ctx, ggml_tensor* x, ggml_tensor* zero_pad,
                             ggml_tensor* block_mask, const ShawAttnWeights& w, int n_heads, int head_dim,
                             float eps, uint64_t blocks, int64_t t_enc, ggml_tensor* dist_idx) {
  const int64_t c = static_cast<int64_t>(blocks & 0xffffffffu);
  const int64_t n = static_cast<int64_t>(blocks >> 32);
  const int64_t b = x->ne[2];
  const int64_t hd = static_cast<int64_t>(n_heads) * head_dim;
  const int64_t t_pad = n * c;

  ggml_tensor* s = ggml_norm(ctx, x, eps);
  s = ggml_add(ctx, ggml_mul(ctx, s, w.norm_w), w.norm_b);
  if (t_enc < t_pad) {
    if (zero_pad == nullptr) {
      log_printf(ZELCOR_LOG_ERROR, "granite_conformer::shaw_block_attn: zero_pad is null but T_pad > T_enc");
      return nullptr;
    }
    s = ggml_concat(ctx, s, zero_pad, 1);
  }

  ggml_tensor* q = mul_mat_acc32(ctx, w.wq, s);    // [H*D, T_pad, B]
  ggml_tensor* kv = mul_mat_acc32(ctx, w.wkv, s);  // [2*H*D, T_pad, B]
  auto to_blocks = [&](ggml_tensor* a) {           // [D, C, H, N*B]
    return ggml_permute(ctx, ggml_reshape_4d(ctx, ggml_cont(ctx, a), head_dim, n_heads, c, n * b), 0, 2, 1,
                        3);
  };
  const size_t es = ggml_element_size(kv);
  q = to_blocks(q);
  ggml_tensor* k = to_blocks(ggml_view_3d(ctx, kv, hd, t_pad, b, kv->nb[1], kv->nb[2], 0));
  ggml_tensor* v = to_blocks(ggml_view_3d(ctx, kv, hd, t_pad, b, kv->nb[1], kv->nb[2], hd * es));

  ggml_tensor* content = ggml_mul_mat(ctx, k, q);                  // [C_k, C_q, H, N*B]
  ggml_tensor* emb = ggml_get_rows(ctx, w.rel_pos_emb, dist_idx);  // [D, R]
  ggml_tensor* pos = ggml_mul_mat(ctx, emb, q);                    // [R, C_q, H, N*B]
  ggml_tensor* shifted = shaw_rel_shift(ctx, pos);
  ggml_tensor* pos_scores = ggml_view_4d(ctx, shifted, c, c, shifted->ne[2], shifted->ne[3], shifted->nb[1],
                                         shifted->nb[2], shifted->nb[3], 0);
  ggml_tensor* scores =
      ggml_scale(ctx, ggml_add(ctx, content, pos_scores), 1.0f / std::sqrt(static_cast<float>(head_dim)));
  ggml_tensor* probs = ggml_soft_max(ctx, ggml_add(ctx, scores, block_mask));

  ggml_tensor* vt = ggml_cont(ctx, ggml_transpose(ctx, v));  // [C, D, H, N*B]
  ggml_tensor* o = ggml_mul_mat(ctx, vt, probs);             // [D, C_q, H, N*B]
  o = ggml_reshape_3d(ctx, ggml_cont(ctx, ggml_permute(ctx, o, 0, 2, 1, 3)), hd, t_pad, b);
  if (t_enc < t_pad) o = ggml_cont(ctx, ggml_view_3d(ctx, o, hd, t_enc, b, o->nb[1], o->nb[2], 0));
  return linear(ctx, o, w.wo, w.bo);
}

}  // namespace zelcor::granite_conformer
