#include "core/blocks/rel_pos_attention.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/blocks/graph_helpers.h"

namespace zelcor::conformer {
namespace {

// [D, N, B] -> [head_dim, N, H, B].
ggml_tensor* split_heads(ggml_context* ctx, ggml_tensor* t, int64_t head_dim, int64_t heads) {
  ggml_tensor* t4 = ggml_reshape_4d(ctx, ggml_cont(ctx, t), head_dim, heads, t->ne[1], t->ne[2]);
  return ggml_cont(ctx, ggml_permute(ctx, t4, 0, 2, 1, 3));
}

// [head_dim, N, H, B] with the per-head bias [head_dim, H] added.
ggml_tensor* with_head_bias(ggml_context* ctx, ggml_tensor* q4, ggml_tensor* bias, int64_t head_dim,
                            int64_t heads) {
  ggml_tensor* biased =
      bias != nullptr ? ggml_add(ctx, q4, ggml_reshape_4d(ctx, bias, head_dim, heads, 1, 1)) : q4;
  return ggml_cont(ctx, ggml_permute(ctx, biased, 0, 2, 1, 3));
}

ggml_tensor* minus_infinity(ggml_context* ctx, int64_t columns, const ggml_tensor* like) {
  ggml_tensor* shape = ggml_new_tensor_4d(ctx, GGML_TYPE_F32, columns, like->ne[1], like->ne[2], like->ne[3]);
  return ggml_fill(ctx, shape, -INFINITY);
}

// Widens (minus infinity) or cuts the position axis of raw scores [P, T_q, H, B] at both ends.
ggml_tensor* widen(ggml_context* ctx, ggml_tensor* raw, int64_t front, int64_t back) {
  const int64_t cut_front = std::max<int64_t>(0, -front);
  const int64_t cut_back = std::max<int64_t>(0, -back);
  ggml_tensor* kept = raw;
  if (cut_front > 0 || cut_back > 0) {
    kept = ggml_view_4d(ctx, raw, raw->ne[0] - cut_front - cut_back, raw->ne[1], raw->ne[2], raw->ne[3],
                        raw->nb[1], raw->nb[2], raw->nb[3], cut_front * raw->nb[0]);
  }
  if (front > 0) kept = ggml_concat(ctx, minus_infinity(ctx, front, raw), kept, 0);
  if (back > 0) kept = ggml_concat(ctx, kept, minus_infinity(ctx, back, raw), 0);
  return ggml_cont(ctx, kept);
}

// The Transformer-XL relative shift as a strided view: score(i, j) = raw[i][j + T_q - 1 - i].
ggml_tensor* relative_shift(ggml_context* ctx, ggml_tensor* raw, int64_t t_kv) {
  return ggml_cont(ctx,
                   ggml_view_4d(ctx, raw, t_kv, raw->ne[1], raw->ne[2], raw->ne[3], raw->nb[1] - raw->nb[0],
                                raw->nb[2], raw->nb[3], (raw->ne[1] - 1) * raw->nb[0]));
}

}  // namespace

ggml_tensor* rel_pos_mhsa(ggml_context* ctx, ggml_tensor* kv_in, ggml_tensor* pos_emb,
                          const ConformerWeights& w, const ConformerOptions& o, ggml_tensor* q_in,
                          ggml_tensor* k, ggml_tensor* v) {
  const bool self_attention = q_in == nullptr && k == nullptr;
  ggml_tensor* x_q = q_in != nullptr ? q_in : kv_in;
  const int64_t d_model = o.d_model;
  const int64_t heads = o.n_heads;
  const int64_t head_dim = d_model / heads;
  const int64_t t_q = x_q->ne[1];
  const int64_t batch = x_q->ne[2];
  const int64_t t_kv = k != nullptr ? k->ne[1] : kv_in->ne[1];
  const int64_t p_rows = o.pos_proj != nullptr ? o.pos_proj->ne[1] : pos_emb->ne[1];
  const int64_t needed = t_q + t_kv - 1;

  // 1. Position rows against the query and key lengths.
  if (!self_attention && p_rows != needed) {
    std::fprintf(stderr, "conformer rel_pos_mhsa: rectangular pos_emb length %lld != T_q + T_kv - 1 = %lld\n",
                 static_cast<long long>(p_rows), static_cast<long long>(needed));
    return nullptr;
  }
  const bool limited = o.att_context_left >= 0 && o.att_context_right >= 0 && o.att_mask_mode != 1;
  const int64_t front = limited ? t_kv - 1 - o.att_context_left : 0;
  const int64_t back = limited ? t_q - 1 - o.att_context_right : 0;
  const int64_t kept = p_rows - std::max<int64_t>(0, -front) - std::max<int64_t>(0, -back);
  if (kept < 1 || kept + std::max<int64_t>(0, front) + std::max<int64_t>(0, back) < needed) {
    std::fprintf(stderr, "conformer rel_pos_mhsa: pos_emb length %lld does not cover T_q + T_kv - 1 = %lld\n",
                 static_cast<long long>(p_rows), static_cast<long long>(needed));
    return nullptr;
  }

  // 2-3. Projections and heads.
  ggml_tensor* q = linear(ctx, x_q, w.q_w, w.q_b);
  if (k == nullptr) k = linear(ctx, kv_in, w.k_w, w.k_b);
  if (v == nullptr) v = linear(ctx, kv_in, w.v_w, w.v_b);
  ggml_tensor* p = o.pos_proj != nullptr ? ggml_cont(ctx, o.pos_proj) : mul_mat_acc32(ctx, w.pos_w, pos_emb);
  ggml_tensor* q4 = ggml_reshape_4d(ctx, q, head_dim, heads, t_q, batch);
  ggml_tensor* q_u = with_head_bias(ctx, q4, w.pos_bias_u, head_dim, heads);  // [hd, T_q, H, B]
  ggml_tensor* q_v = with_head_bias(ctx, q4, w.pos_bias_v, head_dim, heads);
  ggml_tensor* k_h = split_heads(ctx, k, head_dim, heads);  // [hd, T_kv, H, B]
  ggml_tensor* v_h = split_heads(ctx, v, head_dim, heads);
  ggml_tensor* p_h =
      split_heads(ctx, ggml_reshape_3d(ctx, p, d_model, p_rows, 1), head_dim, heads);  // [hd, P, H, 1]

  // 4-6. Shifted position scores [T_kv, T_q, H, B], with the context limit and the masks.
  const bool flash = o.use_flash && self_attention;
  ggml_tensor* raw = ggml_mul_mat(ctx, p_h, q_v);  // [P, T_q, H, B], all heads in one product
  if (limited) raw = widen(ctx, raw, front, back);
  ggml_tensor* pos_scores = relative_shift(ctx, raw, t_kv);
  if (o.att_mask_mode == 1 && o.att_mask != nullptr) pos_scores = ggml_add(ctx, pos_scores, o.att_mask);
  if (o.att_bias_mask != nullptr) pos_scores = ggml_add(ctx, pos_scores, o.att_bias_mask);

  // 7. Attention.
  const float scale = 1.0f / std::sqrt(static_cast<float>(head_dim));
  ggml_tensor* joined = nullptr;
  if (flash) {
    ggml_tensor* mask = ggml_cast(ctx, ggml_scale(ctx, pos_scores, scale), GGML_TYPE_F16);
    ggml_type kv_type = o.flash_kv_type;
    if (kv_type == GGML_TYPE_COUNT) kv_type = w.k_w->type == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
    if (k_h->type != kv_type) k_h = ggml_cast(ctx, k_h, kv_type);
    if (v_h->type != kv_type) v_h = ggml_cast(ctx, v_h, kv_type);
    ggml_tensor* attended =
        ggml_flash_attn_ext(ctx, q_u, k_h, v_h, mask, scale, 0.0f, 0.0f);  // [hd, H, T_q, B]
    ggml_node_set_prec(attended, GGML_PREC_F32);
    joined = ggml_reshape_3d(ctx, attended, d_model, t_q, batch);
  } else {
    ggml_tensor* scores = ggml_add(ctx, ggml_mul_mat(ctx, k_h, q_u), pos_scores);
    ggml_tensor* probs = ggml_soft_max_ext(ctx, scores, nullptr, scale, 0.0f);
    ggml_tensor* v_t = ggml_cont(ctx, ggml_transpose(ctx, v_h));  // [T_kv, hd, H, B]
    ggml_tensor* attended = ggml_mul_mat(ctx, v_t, probs);        // [hd, T_q, H, B]
    joined =
        ggml_reshape_3d(ctx, ggml_cont(ctx, ggml_permute(ctx, attended, 0, 2, 1, 3)), d_model, t_q, batch);
  }
  // 8. Output projection.
  return linear(ctx, joined, w.out_w, w.out_b);
}

}  // namespace zelcor::conformer
