#include "core/encdec/enc_dec_graphs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/blocks/graph_helpers.h"
#include "core/blocks/head_attention.h"
#include "core/limits/graph_budget.h"
#include "zelcor.h"

namespace zelcor {
namespace {

constexpr size_t kMaxBlockTaps = 64;

ggml_tensor* input(ggml_context* ctx, ggml_type type, int64_t ne0, int64_t ne1, int64_t ne2, int64_t ne3,
                   const char* name) {
  ggml_tensor* t = ggml_new_tensor_4d(ctx, type, ne0, ne1, ne2, ne3);
  ggml_set_name(t, name);
  ggml_set_input(t);
  return t;
}

ggml_tensor* project(ggml_context* ctx, ggml_tensor* x, const EncDecProjection& p) {
  return linear(ctx, x, p.w, p.b);
}

struct Heads {
  int64_t d = 0, hd = 0, heads = 0, padded_hd = 0;
  float scale = 1.0f;
  explicit Heads(const EncDecDecoder& dec)
      : d(dec.width()),
        hd(dec.width() / dec.heads()),
        heads(dec.heads()),
        padded_hd(dec.attention_head_dim()),
        scale(1.0f / std::sqrt(static_cast<float>(dec.width() / dec.heads()))) {}
};

// q [d, n, B] -> [hd, n, H, B]
ggml_tensor* query_heads(ggml_context* ctx, ggml_tensor* q, const Heads& h, int64_t n, int64_t batch) {
  return ggml_permute(ctx, ggml_reshape_4d(ctx, q, h.hd, h.heads, n, batch), 0, 2, 1, 3);
}

// A self-attention query or key projection [d, m] after the decoder's position embedding.
ggml_tensor* rotated(ggml_context* ctx, const EncDecDecoder& dec, ggml_tensor* x, ggml_tensor* positions,
                     const Heads& h) {
  ggml_tensor* heads = ggml_reshape_3d(ctx, x, h.hd, h.heads, x->ne[1]);
  ggml_tensor* r = dec.rotate(ctx, heads, positions);
  return r == heads ? x : ggml_reshape_2d(ctx, r, h.d, x->ne[1]);
}

// Queries [hd, n, H, B] over key and value views [hd, n_kv, H, B]; mask F16 [n_kv, n, 1, B] or
// null. Result [d, n, B].
ggml_tensor* attend(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v, ggml_tensor* mask,
                    bool flash, const Heads& h) {
  return attend_heads(ctx, q, k, v, mask, h.scale, h.padded_hd, flash);
}

ggml_tensor* cross_attention(ggml_context* ctx, const EncDecDecoder& dec, const EncDecKvCache& cache, int layer,
                             ggml_tensor* x, const Heads& h, int64_t n, int64_t batch, int32_t t_enc,
                             ggml_tensor* mask, bool flash) {
  const EncDecAttention& c = dec.cross_attention(layer);
  ggml_tensor* q = query_heads(ctx, project(ctx, dec.cross_norm(ctx, layer, x), c.q), h, n, batch);
  ggml_tensor* k = cross_heads_view(ctx, cache.cross_k, h.hd, h.heads, layer, t_enc, batch);
  ggml_tensor* v = cross_heads_view(ctx, cache.cross_v, h.hd, h.heads, layer, t_enc, batch);
  ggml_tensor* att = attend(ctx, q, k, v, mask, flash, h);
  return project(ctx, ggml_reshape_2d(ctx, att, h.d, n * batch), c.out);
}

ggml_tensor* tap(ggml_tensor* t, const char* name) {
  set_tensor_name(t, name);
  return debug_mark_output(t);
}

// Names and keeps `x` among the prompt graph's per-layer taps, with its dump stage name.
void tap_layer(EncDecTaps& taps, ggml_tensor* x, const char* name, const char* stage) {
  taps.blocks.push_back(tap(x, name));
  taps.stages.emplace_back(stage);
}

// Layers whose sub-layer outputs a decoder that names them shows: 0, the middle and the last.
bool shows_sublayers(const EncDecDecoder& dec, int layer) {
  return dec.names_sublayers() && static_cast<size_t>(layer) < kMaxBlockTaps &&
         (layer == 0 || layer == dec.layers() / 2 || layer == dec.layers() - 1);
}

CrossKvGraph build_cross(ggml_context* ctx, const EncDecDecoder& dec, const EncDecKvCache& cache, int32_t t_enc,
                         int32_t batch, size_t nodes) {
  CrossKvGraph g;
  if (ctx == nullptr || t_enc <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "%s cross_kv: invalid arg (ctx=%p, T_enc=%d)", dec.arch(), static_cast<void*>(ctx),
               t_enc);
    return g;
  }
  if (cache.cross_k == nullptr || t_enc != cache.T_enc || batch != cache.batch) {
    log_printf(ZELCOR_LOG_ERROR, "%s cross_kv: cache holds T_enc=%d x %d, asked for %d x %d", dec.arch(),
               cache.T_enc, cache.batch, t_enc, batch);
    return g;
  }
  ggml_cgraph* gf = ggml_new_graph_custom(ctx, nodes, false);
  if (gf == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s cross_kv: ggml_new_graph_custom failed", dec.arch());
    return g;
  }
  const int64_t d = dec.width();
  ggml_tensor* enc = input(ctx, GGML_TYPE_F32, d, t_enc, batch, 1, "dec.encoder_out");
  for (int l = 0; l < dec.layers(); ++l) {
    const EncDecAttention& c = dec.cross_attention(l);
    ggml_build_forward_expand(gf, store_cross_rows(ctx, project(ctx, enc, c.k), cache.cross_k, dec.heads(), l));
    ggml_build_forward_expand(gf, store_cross_rows(ctx, project(ctx, enc, c.v), cache.cross_v, dec.heads(), l));
  }
  g.encoder_out = enc;
  g.graph = gf;
  return g;
}

}  // namespace

size_t decoder_graph_nodes(const EncDecDecoder& dec) { return stack_graph_nodes(0, dec.layers()); }

size_t decoder_context_bytes(const EncDecDecoder& dec, size_t floor_bytes) {
  return std::max(floor_bytes, graph_context_bytes(decoder_graph_nodes(dec)));
}

std::vector<float> causal_mask_values(int32_t n_tokens, int32_t n_past) {
  const int32_t width = n_past + n_tokens;
  std::vector<float> mask(static_cast<size_t>(width) * static_cast<size_t>(n_tokens), 0.0f);
  for (int32_t r = 0; r < n_tokens; ++r)
    for (int32_t c = n_past + r + 1; c < width; ++c) mask[static_cast<size_t>(r) * width + c] = -1e9f;
  return mask;
}

CrossKvGraph build_cross_kv_graph(ggml_context* ctx, const EncDecDecoder& dec, const EncDecKvCache& cache,
                                  int32_t T_enc) {
  return build_cross(ctx, dec, cache, T_enc, 1, decoder_graph_nodes(dec));
}

CrossKvGraph build_cross_kv_graph_batched(ggml_context* ctx, const EncDecDecoder& dec, const EncDecKvCache& cache,
                                          int32_t T_enc_max, int32_t batch) {
  return build_cross(ctx, dec, cache, T_enc_max, batch, decoder_graph_nodes(dec));
}

DecoderPromptGraph build_decoder_graph_kv(ggml_context* ctx, const EncDecDecoder& dec, const EncDecKvCache& cache,
                                          int32_t n_tokens, int32_t n_past, int32_t T_enc, bool want_argmax,
                                          bool flash) {
  DecoderPromptGraph g;
  const char* arch = dec.arch();
  if (ctx == nullptr || n_tokens <= 0 || T_enc <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "%s decoder_kv: invalid arg (ctx=%p, n_tokens=%d, T_enc=%d)", arch,
               static_cast<void*>(ctx), n_tokens, T_enc);
    return g;
  }
  // Every write and view stays inside this cache's own rows.
  if (n_past < 0 || n_past + n_tokens > cache.n_ctx || cache.batch != 1 || T_enc != cache.T_enc) {
    log_printf(ZELCOR_LOG_ERROR, "%s decoder_kv: positions %d..%d or T_enc=%d do not fit kv_cache (n_ctx=%d, T_enc=%d)",
               arch, n_past, n_past + n_tokens - 1, T_enc, cache.n_ctx, cache.T_enc);
    return g;
  }
  ggml_cgraph* gf = ggml_new_graph_custom(ctx, decoder_graph_nodes(dec), false);
  if (gf == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s decoder_kv: ggml_new_graph_custom failed", arch);
    return g;
  }
  const Heads h(dec);
  const int64_t n = n_tokens, n_kv = n_past + n_tokens;
  g.token_ids = input(ctx, GGML_TYPE_I32, n, 1, 1, 1, "dec.token_ids");
  g.pos_ids = input(ctx, GGML_TYPE_I32, n, 1, 1, 1, "dec.pos_ids");
  ggml_tensor* x = dec.embed(ctx, g.token_ids, g.pos_ids, &g.taps);
  ggml_tensor* mask = nullptr;
  if (n >= 2) {
    g.causal_mask = input(ctx, GGML_TYPE_F32, n_kv, n, 1, 1, "dec.causal_mask");
    mask = ggml_cast(ctx, g.causal_mask, GGML_TYPE_F16);
  }
  const size_t es = ggml_element_size(cache.self_k);
  char name[64], stage[64];
  for (int l = 0; l < dec.layers(); ++l) {
    const EncDecAttention& a = dec.self_attention(l);
    ggml_tensor* normed = dec.self_norm(ctx, l, x);
    ggml_tensor* q = query_heads(ctx, rotated(ctx, dec, project(ctx, normed, a.q), g.pos_ids, h), h, n, 1);
    const size_t layer_offset = static_cast<size_t>(l) * cache.n_ctx * h.d * es;
    const size_t write_offset = layer_offset + static_cast<size_t>(n_past) * h.d * es;
    ggml_build_forward_expand(gf, ggml_cpy(ctx, rotated(ctx, dec, project(ctx, normed, a.k), g.pos_ids, h),
                                           ggml_view_1d(ctx, cache.self_k, h.d * n, write_offset)));
    ggml_build_forward_expand(
        gf, ggml_cpy(ctx, project(ctx, normed, a.v), ggml_view_1d(ctx, cache.self_v, h.d * n, write_offset)));
    ggml_tensor* k = ggml_view_3d(ctx, cache.self_k, h.hd, n_kv, h.heads, h.d * es, h.hd * es, layer_offset);
    ggml_tensor* v = ggml_view_3d(ctx, cache.self_v, h.hd, n_kv, h.heads, h.d * es, h.hd * es, layer_offset);
    ggml_tensor* att = ggml_reshape_2d(ctx, attend(ctx, q, k, v, mask, flash, h), h.d, n);
    const bool sublayers = shows_sublayers(dec, l);
    x = ggml_add(ctx, x, project(ctx, att, a.out));
    if (sublayers) {
      std::snprintf(name, sizeof(name), "dec.layer.%d.self_attn.out", l);
      std::snprintf(stage, sizeof(stage), "decoder.layer%d.self_attn", l);
      tap_layer(g.taps, x, name, stage);
    }
    x = ggml_add(ctx, x, cross_attention(ctx, dec, cache, l, x, h, n, 1, T_enc, nullptr, flash));
    if (sublayers) {
      std::snprintf(name, sizeof(name), "dec.layer.%d.cross_attn.out", l);
      std::snprintf(stage, sizeof(stage), "decoder.layer%d.cross_attn", l);
      tap_layer(g.taps, x, name, stage);
    }
    x = ggml_add(ctx, x, dec.feed_forward(ctx, l, x));
    if (sublayers) {
      std::snprintf(name, sizeof(name), "dec.layer.%d.ffn.out", l);
      std::snprintf(stage, sizeof(stage), "decoder.layer%d.ffn", l);
      tap_layer(g.taps, x, name, stage);
    } else if (!dec.names_sublayers() && static_cast<size_t>(l) < kMaxBlockTaps) {
      std::snprintf(name, sizeof(name), "dec.block.%d.out", l);
      std::snprintf(stage, sizeof(stage), "decoder.block%d.out", l);
      tap_layer(g.taps, x, name, stage);
    }
  }
  ggml_tensor* logits = tap(dec.head(ctx, x, &g.taps), "dec.logits_raw");
  g.taps.logits_raw = logits;
  if (want_argmax) {
    const int64_t vocab = logits->ne[0];
    ggml_tensor* last = n > 1 ? ggml_cont(ctx, ggml_view_1d(ctx, logits, vocab, (n - 1) * logits->nb[1])) : logits;
    g.argmax = set_tensor_name(ggml_argmax(ctx, ggml_reshape_2d(ctx, last, vocab, 1)), "dec.argmax");
    ggml_set_output(g.argmax);
    g.logits = logits;
    ggml_build_forward_expand(gf, g.argmax);
  } else {
    if (dec.log_softmax()) logits = ggml_log(ctx, ggml_soft_max(ctx, logits));
    g.logits = set_tensor_name(logits, "dec.logits");
    ggml_set_output(g.logits);
    ggml_build_forward_expand(gf, g.logits);
  }
  g.graph = gf;
  return g;
}

DecoderStepGraph build_step_graph(ggml_context* ctx, const EncDecDecoder& dec, const EncDecKvCache& cache,
                                  int32_t max_n_kv, int32_t T_enc, bool flash) {
  DecoderStepGraph g;
  const char* arch = dec.arch();
  if (ctx == nullptr || max_n_kv <= 0 || T_enc <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "%s step: invalid arg (max_n_kv=%d, T_enc=%d)", arch, max_n_kv, T_enc);
    return g;
  }
  if (max_n_kv > cache.n_ctx || cache.batch != 1 || T_enc != cache.T_enc) {
    log_printf(ZELCOR_LOG_ERROR, "%s step: max_n_kv=%d exceeds kv_cache.n_ctx=%d", arch, max_n_kv, cache.n_ctx);
    return g;
  }
  ggml_cgraph* gf = ggml_new_graph_custom(ctx, decoder_graph_nodes(dec), false);
  if (gf == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s step: ggml_new_graph_custom failed", arch);
    return g;
  }
  const Heads h(dec);
  g.token_id = input(ctx, GGML_TYPE_I32, 1, 1, 1, 1, "step.token_id");
  g.pos_id = input(ctx, GGML_TYPE_I32, 1, 1, 1, 1, "step.pos_id");
  g.kv_idx = input(ctx, GGML_TYPE_I64, 1, 1, 1, 1, "step.kv_idx");
  g.mask = input(ctx, GGML_TYPE_F16, max_n_kv, 1, 1, 1, "step.mask");
  ggml_tensor* x = dec.embed(ctx, g.token_id, g.pos_id, nullptr);
  const size_t es = ggml_element_size(cache.self_k);
  for (int l = 0; l < dec.layers(); ++l) {
    const EncDecAttention& a = dec.self_attention(l);
    ggml_tensor* normed = dec.self_norm(ctx, l, x);
    ggml_tensor* q = query_heads(ctx, rotated(ctx, dec, project(ctx, normed, a.q), g.pos_id, h), h, 1, 1);
    const size_t layer_offset = static_cast<size_t>(l) * cache.n_ctx * h.d * es;
    ggml_tensor* k_rows = ggml_view_2d(ctx, cache.self_k, h.d, cache.n_ctx, h.d * es, layer_offset);
    ggml_tensor* v_rows = ggml_view_2d(ctx, cache.self_v, h.d, cache.n_ctx, h.d * es, layer_offset);
    ggml_build_forward_expand(
        gf, ggml_set_rows(ctx, k_rows, rotated(ctx, dec, project(ctx, normed, a.k), g.pos_id, h), g.kv_idx));
    ggml_build_forward_expand(gf, ggml_set_rows(ctx, v_rows, project(ctx, normed, a.v), g.kv_idx));
    ggml_tensor* k = ggml_view_3d(ctx, cache.self_k, h.hd, max_n_kv, h.heads, h.d * es, h.hd * es, layer_offset);
    ggml_tensor* v = ggml_view_3d(ctx, cache.self_v, h.hd, max_n_kv, h.heads, h.d * es, h.hd * es, layer_offset);
    ggml_tensor* att = ggml_reshape_2d(ctx, attend(ctx, q, k, v, g.mask, flash, h), h.d, 1);
    x = ggml_add(ctx, x, project(ctx, att, a.out));
    x = ggml_add(ctx, x, cross_attention(ctx, dec, cache, l, x, h, 1, 1, T_enc, nullptr, flash));
    x = ggml_add(ctx, x, dec.feed_forward(ctx, l, x));
  }
  g.argmax = set_tensor_name(ggml_argmax(ctx, dec.head(ctx, x, nullptr)), "step.argmax");
  ggml_set_output(g.argmax);
  ggml_build_forward_expand(gf, g.argmax);
  g.max_n_kv = max_n_kv;
  g.graph = gf;
  return g;
}

BatchedStepGraph build_step_graph_batched(ggml_context* ctx, const EncDecDecoder& dec, const EncDecKvCache& cache,
                                          int32_t n_kv, int32_t T_enc_max, int32_t batch, bool flash,
                                          ggml_tensor* cross_mask) {
  BatchedStepGraph g;
  if (ctx == nullptr || n_kv <= 0 || T_enc_max <= 0 || batch <= 0 || cross_mask == nullptr) return g;
  if (!flash) {
    log_printf(ZELCOR_LOG_ERROR, "%s step(batched): requires flash path", dec.arch());
    return g;
  }
  if (n_kv > cache.n_ctx || batch != cache.batch || T_enc_max != cache.T_enc) {
    log_printf(ZELCOR_LOG_ERROR, "%s step(batched): n_kv=%d exceeds kv_cache.n_ctx=%d", dec.arch(), n_kv,
               cache.n_ctx);
    return g;
  }
  ggml_cgraph* gf = ggml_new_graph_custom(ctx, decoder_graph_nodes(dec), false);
  if (gf == nullptr) return g;
  const Heads h(dec);
  g.tokens = input(ctx, GGML_TYPE_I32, batch, 1, 1, 1, "step.token_ids");
  g.positions = input(ctx, GGML_TYPE_I32, batch, 1, 1, 1, "step.pos_ids");
  g.cache_index = input(ctx, GGML_TYPE_I64, 1, batch, 1, 1, "step.kv_idx");
  g.mask = input(ctx, GGML_TYPE_F16, n_kv, 1, 1, batch, "step.self_mask");
  ggml_tensor* x = dec.embed(ctx, g.tokens, g.positions, nullptr);  // [d, B]
  const size_t es = ggml_element_size(cache.self_k);
  const size_t row = h.d * es, slot = static_cast<size_t>(cache.n_ctx) * row;
  for (int l = 0; l < dec.layers(); ++l) {
    const EncDecAttention& a = dec.self_attention(l);
    ggml_tensor* normed = dec.self_norm(ctx, l, x);
    ggml_tensor* q = query_heads(ctx, rotated(ctx, dec, project(ctx, normed, a.q), g.positions, h), h, 1,
                                 batch);  // [hd, 1, H, B]
    const size_t layer_offset = static_cast<size_t>(l) * batch * slot;
    ggml_tensor* keys = rotated(ctx, dec, project(ctx, normed, a.k), g.positions, h);
    for (auto [cache_t, projected] :
         {std::pair{cache.self_k, keys}, std::pair{cache.self_v, project(ctx, normed, a.v)}}) {
      ggml_tensor* rows = ggml_view_3d(ctx, cache_t, h.d, cache.n_ctx, batch, row, slot, layer_offset);
      ggml_tensor* src = ggml_reshape_3d(ctx, projected, h.d, 1, batch);
      ggml_build_forward_expand(gf, ggml_set_rows(ctx, rows, src, g.cache_index));
    }
    ggml_tensor* k = ggml_view_4d(ctx, cache.self_k, h.hd, n_kv, h.heads, batch, row, h.hd * es, slot, layer_offset);
    ggml_tensor* v = ggml_view_4d(ctx, cache.self_v, h.hd, n_kv, h.heads, batch, row, h.hd * es, slot, layer_offset);
    ggml_tensor* att = ggml_reshape_2d(ctx, attend(ctx, q, k, v, g.mask, true, h), h.d, batch);
    x = ggml_add(ctx, x, project(ctx, att, a.out));
    x = ggml_add(ctx, x, cross_attention(ctx, dec, cache, l, x, h, 1, batch, T_enc_max, cross_mask, true));
    x = ggml_add(ctx, x, dec.feed_forward(ctx, l, x));
  }
  g.logits = set_tensor_name(dec.head(ctx, x, nullptr), "step.logits");
  ggml_set_output(g.logits);
  g.next_tokens = set_tensor_name(ggml_argmax(ctx, g.logits), "step.argmax");
  ggml_set_output(g.next_tokens);
  ggml_build_forward_expand(gf, g.next_tokens);
  g.graph = gf;
  return g;
}

}  // namespace zelcor
