#include "core/blocks/conformer_layer.h"

#include "core/blocks/graph_helpers.h"
#include "core/blocks/rel_pos_attention.h"

namespace zelcor {
namespace {

void tap(const ConformerTaps* taps, const char* stage, ggml_tensor* t, ggml_context* ctx) {
  if (taps != nullptr && taps->callback != nullptr) taps->callback(taps->user_data, stage, t, ctx);
}

// Time-concatenates the cache [D, n_cache, B] and the new frames, and copies the last n_cache
// frames of the result to `next` inside `graph`.
ggml_tensor* extend_with_cache(ggml_context* ctx, ggml_tensor* cache, ggml_tensor* fresh, ggml_tensor* next,
                               ggml_cgraph* graph) {
  ggml_tensor* all = ggml_concat(ctx, cache, fresh, 1);
  if (next != nullptr && graph != nullptr) {
    const int64_t n_cache = cache->ne[1];
    ggml_tensor* last = ggml_view_3d(ctx, all, all->ne[0], n_cache, all->ne[2], all->nb[1], all->nb[2],
                                     (all->ne[1] - n_cache) * all->nb[1]);
    ggml_build_forward_expand(graph, ggml_cpy(ctx, last, next));
  }
  return all;
}

}  // namespace

ggml_tensor* conformer_layer(ggml_context* ctx, ggml_tensor* x, ggml_tensor* pos_emb,
                             const ConformerWeights& w, const ConformerOptions& o,
                             const ConformerTaps* taps) {
  ggml_tensor* x1 =
      ff_half_residual(ctx, x, w.ff1_norm_w, w.ff1_norm_b, w.ff1_w1, w.ff1_b1, w.ff1_w2, w.ff1_b2);
  tap(taps, "after_ff1", x1, ctx);

  ggml_tensor* a = norm_affine(ctx, x1, w.att_norm_w, w.att_norm_b);
  ggml_tensor* attended = nullptr;
  if (o.k_cache != nullptr && o.v_cache != nullptr) {
    ggml_tensor* k =
        extend_with_cache(ctx, o.k_cache, linear(ctx, a, w.k_w, w.k_b), o.k_cache_out, o.cache_graph);
    ggml_tensor* v =
        extend_with_cache(ctx, o.v_cache, linear(ctx, a, w.v_w, w.v_b), o.v_cache_out, o.cache_graph);
    attended = conformer::rel_pos_mhsa(ctx, a, pos_emb, w, o, a, k, v);
  } else if (o.att_cache != nullptr) {
    ggml_tensor* kv = extend_with_cache(ctx, o.att_cache, a, o.att_cache_out, o.cache_graph);
    attended = conformer::rel_pos_mhsa(ctx, kv, pos_emb, w, o, a, nullptr, nullptr);
  } else {
    attended = conformer::rel_pos_mhsa(ctx, a, pos_emb, w, o, nullptr, nullptr, nullptr);
  }
  if (attended == nullptr) return nullptr;
  ggml_tensor* x2 = ggml_add(ctx, x1, attended);
  tap(taps, "after_attn", x2, ctx);

  ggml_tensor* x3 =
      ggml_add(ctx, x2, conformer_conv_module(ctx, norm_affine(ctx, x2, w.conv_norm_w, w.conv_norm_b), w, o));
  tap(taps, "after_conv", x3, ctx);

  ggml_tensor* x4 =
      ff_half_residual(ctx, x3, w.ff2_norm_w, w.ff2_norm_b, w.ff2_w1, w.ff2_b1, w.ff2_w2, w.ff2_b2);
  tap(taps, "after_ff2", x4, ctx);

  ggml_tensor* out = norm_affine(ctx, x4, w.out_norm_w, w.out_norm_b);
  tap(taps, "out", out, ctx);
  return out;
}

}  // namespace zelcor
