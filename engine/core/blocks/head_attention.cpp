#include "core/blocks/head_attention.h"

#include <ggml.h>

#include "zelcor.h"

namespace zelcor {
namespace {

// x [hd, ...] zero-padded to [hd + extra, ...] in F32.
ggml_tensor* pad_heads(ggml_context* ctx, ggml_tensor* x, int64_t extra) {
  if (extra <= 0) return x;
  if (x->type != GGML_TYPE_F32) x = ggml_cast(ctx, x, GGML_TYPE_F32);
  return ggml_pad(ctx, x, static_cast<int>(extra), 0, 0, 0);
}

// The first `hd` values of each row of x, contiguous.
ggml_tensor* cut_heads(ggml_context* ctx, ggml_tensor* x, int64_t hd) {
  if (x->ne[0] == hd) return x;
  return ggml_cont(ctx,
                   ggml_view_4d(ctx, x, hd, x->ne[1], x->ne[2], x->ne[3], x->nb[1], x->nb[2], x->nb[3], 0));
}

}  // namespace

int64_t padded_head_dim(int64_t head_dim, int64_t multiple) {
  if (multiple < 1) return head_dim;
  return (head_dim + multiple - 1) / multiple * multiple;
}

int64_t attention_head_width(int64_t head_dim, int64_t multiple, int32_t device_kind) {
  return device_kind == ZELCOR_DEVICE_KIND_CPU ? head_dim : padded_head_dim(head_dim, multiple);
}

ggml_tensor* attend_heads(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v,
                          ggml_tensor* mask, float scale, int64_t padded_hd, bool flash) {
  const int64_t hd = q->ne[0], n = q->ne[1], heads = q->ne[2], batch = q->ne[3];
  const int64_t extra = padded_hd - hd;
  const bool one_query = n == 1 && batch == 1 && k->type == GGML_TYPE_F32 && v->type == GGML_TYPE_F32;
  q = pad_heads(ctx, q, extra);
  k = pad_heads(ctx, k, extra);
  v = pad_heads(ctx, v, extra);
  if (one_query) {
    // out = sum over keys of p * v, an outer product over the values where they lie.
    ggml_tensor* scores = ggml_mul_mat(ctx, k, q);  // [n_kv, 1, H]
    ggml_tensor* probs = ggml_soft_max_ext(ctx, scores, mask, scale, 0.0f);
    ggml_tensor* out = ggml_out_prod(ctx, v, ggml_reshape_4d(ctx, probs, 1, k->ne[1], heads, 1));  // [hd_p, 1, H]
    return ggml_reshape_3d(ctx, cut_heads(ctx, out, hd), hd * heads, n, batch);
  }
  if (flash) {
    ggml_tensor* r = ggml_flash_attn_ext(ctx, q, k, v, mask, scale, 0.0f, 0.0f);  // [hd_p, H, n, B]
    ggml_flash_attn_ext_set_prec(r, GGML_PREC_F32);
    return ggml_reshape_3d(ctx, cut_heads(ctx, r, hd), hd * heads, n, batch);
  }
  ggml_tensor* scores = ggml_mul_mat(ctx, k, q);  // [n_kv, n, H, B]
  ggml_tensor* probs = ggml_soft_max_ext(ctx, scores, mask, scale, 0.0f);
  ggml_tensor* vt = ggml_cont(ctx, ggml_transpose(ctx, v));             // [n_kv, hd_p, H, B]
  ggml_tensor* out = cut_heads(ctx, ggml_mul_mat(ctx, vt, probs), hd);  // [hd, n, H, B]
  return ggml_reshape_3d(ctx, ggml_cont(ctx, ggml_permute(ctx, out, 0, 2, 1, 3)), hd * heads, n, batch);
}

}  // namespace zelcor
