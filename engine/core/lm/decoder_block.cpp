#include "core/lm/decoder_block.h"

#include <ggml.h>

#include <cmath>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"
#include "zelcor.h"

namespace zelcor::causal_lm {
namespace {

struct Qkv {
  ggml_tensor* q;  // [head_dim, n_head, tokens]
  ggml_tensor* k;  // [head_dim, n_head_kv, tokens]
  ggml_tensor* v;  // [head_dim, n_head_kv, tokens]
};

ggml_tensor* rms_norm_weighted(ggml_context* ctx, ggml_tensor* x, ggml_tensor* weight, float eps) {
  return ggml_mul(ctx, ggml_rms_norm(ctx, x, eps), weight);
}

ggml_tensor* rope(ggml_context* ctx, ggml_tensor* x, ggml_tensor* positions, const CausalLmHparams& hp) {
  return ggml_rope_ext(ctx, x, positions, nullptr, hp.head_dim, GGML_ROPE_TYPE_NEOX, hp.rope_n_ctx_orig,
                       hp.rope_freq_base, 1.0f, 0.0f, 1.0f, 32.0f, 1.0f);
}

// Steps 1 to 4: norm, projections, optional per-head norms and the rotary embedding.
Qkv project(ggml_context* ctx, ggml_tensor* x, const CausalLmLayer& layer, const CausalLmHparams& hp,
            ggml_tensor* positions) {
  const int64_t tokens = x->ne[1] * x->ne[2];
  ggml_tensor* h = rms_norm_weighted(ctx, x, layer.attn_norm, hp.rms_eps);
  h = ggml_reshape_2d(ctx, h, h->ne[0], tokens);
  ggml_tensor* q = ggml_reshape_3d(ctx, mul_mat_acc32(ctx, layer.wq, h), hp.head_dim, hp.n_head, tokens);
  ggml_tensor* k = ggml_reshape_3d(ctx, mul_mat_acc32(ctx, layer.wk, h), hp.head_dim, hp.n_head_kv, tokens);
  ggml_tensor* v = ggml_reshape_3d(ctx, mul_mat_acc32(ctx, layer.wv, h), hp.head_dim, hp.n_head_kv, tokens);
  if (layer.q_norm != nullptr) q = rms_norm_weighted(ctx, q, layer.q_norm, hp.rms_eps);
  if (layer.k_norm != nullptr) k = rms_norm_weighted(ctx, k, layer.k_norm, hp.rms_eps);
  q = rope(ctx, q, ggml_reshape_1d(ctx, positions, tokens), hp);
  k = rope(ctx, k, ggml_reshape_1d(ctx, positions, tokens), hp);
  return {q, k, v};
}

// Byte offset of the cache block of layer il and sequence s.
size_t block_offset(const KvCache& cache, ggml_tensor* t, int il, int64_t s, int32_t n_seq) {
  return static_cast<size_t>((static_cast<int64_t>(il) * n_seq + s) * cache.n_ctx * cache.row) *
         ggml_element_size(t);
}

// A view of the first n_kv positions of S consecutive sequence blocks of `written` (a view that
// starts at the first block), as [head_dim, n_kv, n_head_kv, S].
ggml_tensor* kv_view(ggml_context* ctx, ggml_tensor* written, const KvCache& cache, const CausalLmHparams& hp,
                     int64_t n_kv, int64_t n_seqs) {
  const size_t es = ggml_element_size(written);
  return ggml_view_4d(ctx, written, hp.head_dim, n_kv, hp.n_head_kv, n_seqs, cache.row * es, hp.head_dim * es,
                      cache.n_ctx * cache.row * es, 0);
}

// Writes rows [row, T, S] of `cur` into S sequence blocks of `t` starting at sequence s0.
ggml_tensor* write_rows(ggml_context* ctx, ggml_cgraph* gf, ggml_tensor* t, const KvCache& cache, int il,
                        int64_t s0, int64_t n_seqs, ggml_tensor* cur, ggml_tensor* rows) {
  const size_t es = ggml_element_size(t);
  ggml_tensor* block =
      ggml_view_3d(ctx, t, cache.row, cache.n_ctx, n_seqs, cache.row * es, cache.n_ctx * cache.row * es,
                   block_offset(cache, t, il, s0, cache.n_seq));
  ggml_tensor* src = ggml_reshape_3d(ctx, cur, cache.row, cur->ne[2] / n_seqs, n_seqs);
  ggml_tensor* written = ggml_set_rows(ctx, block, src, rows);
  ggml_build_forward_expand(gf, written);
  return written;
}

// Step 6: attention of q [head_dim, n_head, T, S] over k and v [head_dim, n_kv, n_head_kv, S];
// mask [n_kv, T, 1, S]. Result [n_head*head_dim, T*S].
ggml_tensor* attend(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v, ggml_tensor* mask,
                    const CausalLmHparams& hp, bool flash) {
  const float scale = hp.attn_scale != 0.0f ? hp.attn_scale : 1.0f / std::sqrt(static_cast<float>(hp.head_dim));
  const int64_t t = q->ne[2];
  const int64_t s = q->ne[3];
  ggml_tensor* qp = ggml_permute(ctx, q, 0, 2, 1, 3);  // [head_dim, T, n_head, S]
  ggml_tensor* out = nullptr;
  if (flash) {
    out = ggml_flash_attn_ext(ctx, qp, k, v, mask, scale, 0.0f, 0.0f);  // [head_dim, n_head, T, S]
  } else {
    const int64_t n_kv = k->ne[1];
    const int64_t group = hp.n_head / hp.n_head_kv;
    // Query head i reads key-value head i / group.
    auto repeat_heads = [&](ggml_tensor* src) {
      ggml_tensor* c = ggml_reshape_4d(ctx, ggml_cont(ctx, src), hp.head_dim * n_kv, 1, hp.n_head_kv, s);
      ggml_tensor* shape = ggml_new_tensor_4d(ctx, c->type, c->ne[0], group, hp.n_head_kv, s);
      return ggml_reshape_4d(ctx, ggml_repeat(ctx, c, shape), hp.head_dim, n_kv, hp.n_head, s);
    };
    ggml_tensor* kr = repeat_heads(k);
    ggml_tensor* vr = repeat_heads(v);
    ggml_tensor* scores = ggml_mul_mat(ctx, kr, qp);  // [n_kv, T, n_head, S]
    ggml_node_set_prec(scores, GGML_PREC_F32);
    ggml_tensor* probs = ggml_soft_max_ext(ctx, scores, mask, scale, 0.0f);
    ggml_tensor* vt = ggml_cont(ctx, ggml_transpose(ctx, vr));  // [n_kv, head_dim, n_head, S]
    ggml_tensor* o = ggml_mul_mat(ctx, vt, probs);              // [head_dim, T, n_head, S]
    ggml_node_set_prec(o, GGML_PREC_F32);
    out = ggml_cont(ctx, ggml_permute(ctx, o, 0, 2, 1, 3));  // [head_dim, n_head, T, S]
  }
  return ggml_reshape_2d(ctx, out, static_cast<int64_t>(hp.n_head) * hp.head_dim, t * s);
}

// A residual branch, scaled when the decoder asks for it.
ggml_tensor* residual_branch(ggml_context* ctx, ggml_tensor* branch, const CausalLmHparams& hp) {
  return hp.residual_scale == 1.0f ? branch : ggml_scale(ctx, branch, hp.residual_scale);
}

// Steps 7 to 10.
ggml_tensor* finish(ggml_context* ctx, ggml_tensor* x, ggml_tensor* attn, const CausalLmLayer& layer,
                    const CausalLmHparams& hp, bool last_row_only) {
  x = ggml_add(ctx, ggml_reshape_2d(ctx, x, x->ne[0], x->ne[1] * x->ne[2]),
               residual_branch(ctx, mul_mat_acc32(ctx, layer.wo, attn), hp));
  if (last_row_only) x = ggml_view_2d(ctx, x, x->ne[0], 1, x->nb[1], (x->ne[1] - 1) * x->nb[1]);
  ggml_tensor* f = rms_norm_weighted(ctx, x, layer.ffn_norm, hp.rms_eps);
  if (layer.ffn_scale != nullptr) f = ggml_mul(ctx, f, layer.ffn_scale);
  f = mul_mat_acc32(ctx, layer.w_down, ggml_swiglu(ctx, mul_mat_acc32(ctx, layer.w_gate_up, f)));
  return ggml_add(ctx, x, residual_branch(ctx, f, hp));
}

// Shared body of the builders that write with ggml_set_rows: qkv rows [T, S] per sequence.
ggml_tensor* block_rows(ggml_context* ctx, ggml_cgraph* gf, ggml_tensor* x, const CausalLmLayer& layer,
                        const CausalLmHparams& hp, const KvCache& cache, int il, ggml_tensor* mask,
                        ggml_tensor* positions, ggml_tensor* cache_rows, bool flash, int64_t t, int64_t s,
                        int64_t n_kv) {
  Qkv p = project(ctx, x, layer, hp, positions);
  ggml_tensor* k_written = write_rows(ctx, gf, cache.k, cache, il, 0, s,
                                      ggml_reshape_3d(ctx, p.k, cache.row, 1, t * s), cache_rows);
  ggml_tensor* v_written = write_rows(ctx, gf, cache.v, cache, il, 0, s,
                                      ggml_reshape_3d(ctx, p.v, cache.row, 1, t * s), cache_rows);
  ggml_tensor* q = ggml_reshape_4d(ctx, p.q, hp.head_dim, hp.n_head, t, s);
  ggml_tensor* attn = attend(ctx, q, kv_view(ctx, k_written, cache, hp, n_kv, s),
                             kv_view(ctx, v_written, cache, hp, n_kv, s), mask, hp, flash);
  return finish(ctx, x, attn, layer, hp, false);
}

}  // namespace

ggml_tensor* block_prefill(ggml_context* ctx, ggml_cgraph* gf, ggml_tensor* x, const CausalLmLayer& layer,
                           const CausalLmHparams& hp, const KvCache& cache, int il, ggml_tensor* mask,
                           ggml_tensor* positions, uint64_t flags, int32_t n_seq) {
  const int64_t t = x->ne[1];
  const int64_t slot = static_cast<int64_t>(flags >> 32);
  Qkv p = project(ctx, x, layer, hp, positions);
  auto copy_in = [&](ggml_tensor* cache_t, ggml_tensor* cur) {
    ggml_tensor* dst =
        ggml_view_1d(ctx, cache_t, t * cache.row, block_offset(cache, cache_t, il, slot, n_seq));
    ggml_tensor* written = ggml_cpy(ctx, cur, dst);
    ggml_build_forward_expand(gf, written);
    return kv_view(ctx, written, cache, hp, t, 1);
  };
  ggml_tensor* k = copy_in(cache.k, p.k);
  ggml_tensor* v = copy_in(cache.v, p.v);
  ggml_tensor* q = ggml_reshape_4d(ctx, p.q, hp.head_dim, hp.n_head, t, 1);
  ggml_tensor* attn = attend(ctx, q, k, v, mask, hp, (flags & kPrefillFlash) != 0);
  return finish(ctx, x, attn, layer, hp, (flags & kPrefillLastRowOnly) != 0);
}

ggml_tensor* block_step(ggml_context* ctx, ggml_cgraph* gf, ggml_tensor* x, const CausalLmLayer& layer,
                        const CausalLmHparams& hp, const KvCache& cache, int il, ggml_tensor* mask,
                        ggml_tensor* position, ggml_tensor* cache_row, bool flash) {
  return block_rows(ctx, gf, x, layer, hp, cache, il, mask, position, cache_row, flash, 1, 1, mask->ne[0]);
}

ggml_tensor* block_verify(ggml_context* ctx, ggml_cgraph* gf, ggml_tensor* x, const CausalLmLayer& layer,
                          const CausalLmHparams& hp, const KvCache& cache, int il, ggml_tensor* mask,
                          ggml_tensor* positions, ggml_tensor* cache_rows, bool flash) {
  return block_rows(ctx, gf, x, layer, hp, cache, il, mask, positions, cache_rows, flash, x->ne[1], 1,
                    mask->ne[0]);
}

ggml_tensor* block_step_batched(ggml_context* ctx, ggml_cgraph* gf, ggml_tensor* x,
                                const CausalLmLayer& layer, const CausalLmHparams& hp, const KvCache& cache,
                                int il, ggml_tensor* mask, ggml_tensor* positions, ggml_tensor* cache_rows,
                                bool flash) {
  if (!flash) {
    log_printf(ZELCOR_LOG_ERROR, "causal_lm block_step_batched: non-flash path unsupported");
    return nullptr;
  }
  return block_rows(ctx, gf, x, layer, hp, cache, il, mask, positions, cache_rows, true, 1, x->ne[1],
                    mask->ne[0]);
}

ggml_tensor* block_prefill_batched(ggml_context* ctx, ggml_cgraph* gf, ggml_tensor* x,
                                   const CausalLmLayer& layer, const CausalLmHparams& hp,
                                   const KvCache& cache, int il, ggml_tensor* mask, ggml_tensor* positions,
                                   ggml_tensor* cache_rows, bool flash) {
  if (!flash) {
    log_printf(ZELCOR_LOG_ERROR, "causal_lm block_prefill_batched: non-flash unsupported");
    return nullptr;
  }
  const int64_t t = cache_rows->ne[0];
  return block_rows(ctx, gf, x, layer, hp, cache, il, mask, positions, cache_rows, true, t, cache_rows->ne[1],
                    t);
}

ggml_tensor* block_uncached(ggml_context* ctx, ggml_tensor* x, const CausalLmLayer& layer,
                            const CausalLmHparams& hp, ggml_tensor* mask, ggml_tensor* positions) {
  const int64_t t = x->ne[1];
  Qkv p = project(ctx, x, layer, hp, positions);
  ggml_tensor* k = ggml_permute(ctx, p.k, 0, 2, 1, 3);  // [head_dim, T, n_head_kv]
  ggml_tensor* v = ggml_permute(ctx, p.v, 0, 2, 1, 3);
  ggml_tensor* q = ggml_reshape_4d(ctx, p.q, hp.head_dim, hp.n_head, t, 1);
  ggml_tensor* attn = attend(ctx, q, k, v, mask, hp, false);
  return finish(ctx, x, attn, layer, hp, false);
}

}  // namespace zelcor::causal_lm
