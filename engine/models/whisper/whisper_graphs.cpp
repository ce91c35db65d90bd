#include "models/whisper/whisper_graphs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/blocks/audio_encoder.h"
#include "core/blocks/graph_helpers.h"
#include "core/limits/graph_budget.h"
#include "zelcor.h"

namespace zelcor::whisper {
namespace {

ggml_tensor* input(ggml_context* ctx, ggml_type type, int64_t ne0, int64_t ne1, int64_t ne2, int64_t ne3,
                   const char* name) {
  ggml_tensor* t = ggml_new_tensor_4d(ctx, type, ne0, ne1, ne2, ne3);
  ggml_set_name(t, name);
  ggml_set_input(t);
  return t;
}

// An input uploaded once and read by every compute of a reused graph: flagged as an output too,
// so the allocator never hands its memory to another tensor.
ggml_tensor* persistent_input(ggml_context* ctx, ggml_type type, int64_t ne0, int64_t ne1, int64_t ne2, int64_t ne3,
                              const char* name) {
  ggml_tensor* t = input(ctx, type, ne0, ne1, ne2, ne3, name);
  ggml_set_output(t);
  return t;
}

// Names the tensor and, when `keep`, marks it for the tensor dump.
ggml_tensor* tap(ggml_tensor* t, const char* name, bool keep = true) {
  set_tensor_name(t, name);
  return keep ? debug_mark_output(t) : t;
}

struct Heads {
  int64_t d, hd, heads;
  float scale;
  Heads(int64_t width, int64_t n_heads)
      : d(width), hd(width / n_heads), heads(n_heads),
        scale(1.0f / std::sqrt(static_cast<float>(width / n_heads))) {}
};

// [d, n, B] -> [hd, n, H, B]
ggml_tensor* split_heads(ggml_context* ctx, ggml_tensor* x, const Heads& h, int64_t n, int64_t batch) {
  return ggml_permute(ctx, ggml_reshape_4d(ctx, x, h.hd, h.heads, n, batch), 0, 2, 1, 3);
}

// Queries [hd, n, H, B] over keys and values [hd, n_kv, H, B] with an F16 mask [n_kv, n, 1, B]
// or none: [d, n * B].
ggml_tensor* attend(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v, ggml_tensor* mask,
                    bool flash, const Heads& h, int64_t n, int64_t batch) {
  if (flash) {
    ggml_tensor* r = ggml_flash_attn_ext(ctx, q, k, v, mask, h.scale, 0.0f, 0.0f);  // [hd, H, n, B]
    ggml_flash_attn_ext_set_prec(r, GGML_PREC_F32);
    return ggml_reshape_2d(ctx, r, h.d, n * batch);
  }
  ggml_tensor* probs = ggml_soft_max_ext(ctx, ggml_mul_mat(ctx, k, q), mask, h.scale, 0.0f);  // [n_kv, n, H, B]
  ggml_tensor* vt = ggml_cont(ctx, ggml_transpose(ctx, v));                                   // [n_kv, hd, H, B]
  ggml_tensor* out = ggml_mul_mat(ctx, vt, probs);                                            // [hd, n, H, B]
  return ggml_reshape_2d(ctx, ggml_cont(ctx, ggml_permute(ctx, out, 0, 2, 1, 3)), h.d, n * batch);
}

ggml_tensor* decoder_feed_forward(ggml_context* ctx, const WhisperDecoderBlock& b, ggml_tensor* x) {
  return gelu_feed_forward(ctx, x, b.ffn_norm_w, b.ffn_norm_b, b.fc1_w, b.fc1_b, b.fc2_w, b.fc2_b);
}

// Attention of x [d, n] over source [d, T] without a cache (plain decoder).
ggml_tensor* attention_over(ggml_context* ctx, const WhisperAttention& a, ggml_tensor* x, ggml_tensor* source,
                            ggml_tensor* mask, bool flash, const Heads& h) {
  return projected_attention(ctx, x, source, a.q_w, a.q_b, a.k_w, a.v_w, a.v_b, a.out_w, a.out_b, mask, h.heads,
                             flash);
}

// conv (kernel 3, padding 1) over x [d_in, T] giving GELU(conv + bias) as [d, T_out].
ggml_tensor* conv_gelu(ggml_context* ctx, ggml_tensor* x, ggml_tensor* kernel, ggml_tensor* bias, int stride) {
  ggml_tensor* conv = audio_conv_gelu(ctx, ggml_cont(ctx, ggml_transpose(ctx, x)), kernel, bias, stride);
  return ggml_cont(ctx, ggml_transpose(ctx, conv));
}

// The first n rows of a [d, rows] table, the whole table when n is all of it.
ggml_tensor* leading_rows(ggml_context* ctx, ggml_tensor* table, int64_t n) {
  if (n == table->ne[1]) return table;
  return ggml_view_2d(ctx, table, table->ne[0], n, table->nb[1], 0);
}

ggml_tensor* logits_of(ggml_context* ctx, const WhisperNet& net, ggml_tensor* x, DecoderTaps* taps, bool keep) {
  ggml_tensor* normed = tap(norm_affine(ctx, x, net.w.dec_final_norm_w, net.w.dec_final_norm_b),
                            "dec.out_before_head", keep);
  ggml_tensor* raw = linear(ctx, normed, net.w.token_embedding, nullptr);
  if (taps != nullptr) {
    taps->out_before_head = normed;
    taps->logits_raw = raw;
  }
  return raw;
}

// The layer's cross keys or values as [hd, T_cross, H, B] views.
ggml_tensor* cross_view(ggml_context* ctx, ggml_tensor* cache, const Heads& h, int layer, int64_t t_cross,
                        int64_t batch) {
  const size_t es = ggml_element_size(cache);
  return ggml_view_4d(ctx, cache, h.hd, t_cross, h.heads, batch, h.d * es, h.hd * es, t_cross * h.d * es,
                      static_cast<size_t>(layer) * h.d * t_cross * batch * es);
}

// Cross-attention of the normed x [d, n * B] over the cached keys and values of `layer`.
ggml_tensor* cross_attention(ggml_context* ctx, const WhisperAttention& a, const WhisperKvCache& cache, int layer,
                             ggml_tensor* x, ggml_tensor* mask, int64_t t_cross, bool flash, const Heads& h,
                             int64_t n, int64_t batch) {
  ggml_tensor* q = split_heads(ctx, linear(ctx, norm_affine(ctx, x, a.norm_w, a.norm_b), a.q_w, a.q_b), h, n, batch);
  if (batch > 1) q = ggml_cont(ctx, q);
  ggml_tensor* k = cross_view(ctx, cache.cross_k, h, layer, t_cross, batch);
  ggml_tensor* v = cross_view(ctx, cache.cross_v, h, layer, t_cross, batch);
  return linear(ctx, attend(ctx, q, k, v, mask, flash, h, n, batch), a.out_w, a.out_b);
}

int64_t cross_length(const WhisperKvCache& cache, int32_t T_enc) { return cache.T_cross > 0 ? cache.T_cross : T_enc; }

bool decoder_cache_usable(const WhisperKvCache& cache) { return cache.self_k != nullptr && cache.batch == 1; }

}  // namespace

int64_t whisper_graph_layers(const WhisperHParams& hp) { return std::max(hp.enc_n_layers, hp.dec_n_layers); }

size_t whisper_graph_nodes(const WhisperHParams& hp, size_t floor) {
  return stack_graph_nodes(floor, whisper_graph_layers(hp));
}

size_t whisper_context_bytes(const WhisperHParams& hp) {
  return graph_context_bytes(whisper_graph_nodes(hp, kBatchedStepNodes));
}

EncoderGraph build_encoder_graph(ggml_context* ctx, const WhisperNet& net, int32_t n_mel_frames, bool flash) {
  EncoderGraph g;
  const WhisperHParams& hp = net.hp;
  const WhisperWeights& w = net.w;
  if (ctx == nullptr || n_mel_frames <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "whisper encoder: invalid arg (ctx=%p, n_mel_frames=%d)", static_cast<void*>(ctx),
               n_mel_frames);
    return g;
  }
  if (n_mel_frames % 2 != 0) {
    log_printf(ZELCOR_LOG_ERROR,
               "whisper encoder: n_mel_frames=%d must be even (stride-2 conv2 would produce fractional T_enc)",
               n_mel_frames);
    return g;
  }
  const int32_t t_enc = n_mel_frames / 2;
  if (t_enc > hp.max_source_positions) {
    log_printf(ZELCOR_LOG_ERROR, "whisper encoder: T_enc=%d exceeds max_source_positions=%d", t_enc,
               hp.max_source_positions);
    return g;
  }
  g.mel_in = input(ctx, GGML_TYPE_F32, hp.num_mel_bins, n_mel_frames, 1, 1, "enc.mel.in");
  g.conv1_out = tap(conv_gelu(ctx, g.mel_in, w.conv0_w, w.conv0_b, 1), "enc.conv1.out");
  g.conv2_out = tap(conv_gelu(ctx, g.conv1_out, w.conv1_w, w.conv1_b, 2), "enc.conv2.out");
  g.pos_emb = tap(leading_rows(ctx, w.enc_pos_emb, t_enc), "enc.pos_emb");
  ggml_tensor* x = tap(ggml_add(ctx, g.conv2_out, g.pos_emb), "enc.embed.out");
  g.embed_out = x;
  char name[64];
  for (size_t i = 0; i < w.enc_blocks.size(); ++i) {
    x = audio_encoder_layer(ctx, x, w.enc_blocks[i], hp.enc_n_heads, flash);
    std::snprintf(name, sizeof(name), "enc.block.%zu.out", i);
    g.blocks.push_back(tap(x, name));
  }
  g.out = set_tensor_name(norm_affine(ctx, x, w.enc_final_norm_w, w.enc_final_norm_b), "enc.final");
  ggml_set_output(g.out);
  g.graph = ggml_new_graph_custom(ctx, whisper_graph_nodes(net.hp, kEncoderNodes), false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "whisper encoder: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(g.graph, g.out);
  return g;
}

PlainDecoderGraph build_decoder_graph(ggml_context* ctx, const WhisperNet& net, int32_t seq_len, int32_t T_enc,
                                      bool flash) {
  PlainDecoderGraph g;
  const WhisperHParams& hp = net.hp;
  const WhisperWeights& w = net.w;
  if (ctx == nullptr || seq_len <= 0 || T_enc <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "whisper decoder: invalid arg (ctx=%p, seq_len=%d, T_enc=%d)",
               static_cast<void*>(ctx), seq_len, T_enc);
    return g;
  }
  if (seq_len > hp.max_target_positions) {
    log_printf(ZELCOR_LOG_ERROR, "whisper decoder: seq_len=%d exceeds max_target_positions=%d", seq_len,
               hp.max_target_positions);
    return g;
  }
  const Heads h(hp.dec_d_model, hp.dec_n_heads);
  g.token_ids = input(ctx, GGML_TYPE_I32, seq_len, 1, 1, 1, "dec.token_ids");
  g.encoder_out = input(ctx, GGML_TYPE_F32, h.d, T_enc, 1, 1, "dec.encoder_out");
  ggml_tensor* mask = nullptr;
  if (seq_len >= 2) {
    g.causal_mask = input(ctx, GGML_TYPE_F32, seq_len, seq_len, 1, 1, "dec.causal_mask");
    mask = ggml_cast(ctx, g.causal_mask, GGML_TYPE_F16);
  }
  g.taps.token_emb = tap(ggml_get_rows(ctx, w.token_embedding, g.token_ids), "dec.token_emb");
  g.taps.pos_emb = tap(leading_rows(ctx, w.dec_pos_emb, seq_len), "dec.pos_emb");
  ggml_tensor* x = tap(ggml_add(ctx, g.taps.token_emb, g.taps.pos_emb), "dec.embed_sum");
  g.taps.embed_sum = x;
  char name[64];
  for (size_t i = 0; i < w.dec_blocks.size(); ++i) {
    const WhisperDecoderBlock& b = w.dec_blocks[i];
    const WhisperAttention& s = b.self;
    const WhisperAttention& c = b.cross;
    ggml_tensor* normed = norm_affine(ctx, x, s.norm_w, s.norm_b);
    x = ggml_add(ctx, x, attention_over(ctx, s, normed, normed, mask, flash, h));
    normed = norm_affine(ctx, x, c.norm_w, c.norm_b);
    x = ggml_add(ctx, x, attention_over(ctx, c, normed, g.encoder_out, nullptr, flash, h));
    x = ggml_add(ctx, x, decoder_feed_forward(ctx, b, x));
    std::snprintf(name, sizeof(name), "dec.block.%zu.out", i);
    g.taps.blocks.push_back(tap(x, name));
  }
  ggml_tensor* raw = tap(logits_of(ctx, net, x, &g.taps, true), "dec.logits_raw");
  g.out = set_tensor_name(ggml_log(ctx, ggml_soft_max(ctx, raw)), "dec.logits");
  ggml_set_output(g.out);
  g.graph = ggml_new_graph_custom(ctx, whisper_graph_nodes(net.hp, kDecoderNodes), false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "whisper decoder: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(g.graph, g.out);
  return g;
}

CrossKvGraph build_cross_kv_graph(ggml_context* ctx, const WhisperNet& net, const WhisperKvCache& cache,
                                  ggml_tensor* encoder_out, int32_t T_enc) {
  CrossKvGraph g;
  if (ctx == nullptr || encoder_out == nullptr || T_enc <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "whisper cross_kv: invalid arg (ctx=%p, encoder_out=%p, T_enc=%d)",
               static_cast<void*>(ctx), static_cast<void*>(encoder_out), T_enc);
    return g;
  }
  const int64_t d = net.hp.dec_d_model;
  const int64_t t_cross = cross_length(cache, T_enc);
  if (!decoder_cache_usable(cache) || T_enc > t_cross || encoder_out->ne[0] != d || encoder_out->ne[1] < T_enc) {
    log_printf(ZELCOR_LOG_ERROR, "whisper cross_kv: T_enc=%d does not fit kv_cache (T_cross=%d)", T_enc,
               cache.T_cross);
    return g;
  }
  ggml_cgraph* gf = ggml_new_graph_custom(ctx, whisper_graph_nodes(net.hp, kCrossKvNodes), false);
  if (gf == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "whisper cross_kv: ggml_new_graph_custom failed");
    return g;
  }
  ggml_tensor* enc = set_tensor_name(ggml_view_2d(ctx, encoder_out, d, T_enc, encoder_out->nb[1], 0),
                                     "dec.encoder_out");
  const size_t es = ggml_element_size(cache.cross_k);
  for (size_t l = 0; l < net.w.dec_blocks.size(); ++l) {
    const WhisperAttention& c = net.w.dec_blocks[l].cross;
    const size_t offset = l * static_cast<size_t>(d * t_cross) * es;
    ggml_build_forward_expand(
        gf, ggml_cpy(ctx, linear(ctx, enc, c.k_w, nullptr), ggml_view_1d(ctx, cache.cross_k, d * T_enc, offset)));
    ggml_build_forward_expand(
        gf, ggml_cpy(ctx, linear(ctx, enc, c.v_w, c.v_b), ggml_view_1d(ctx, cache.cross_v, d * T_enc, offset)));
  }
  g.encoder_out = enc;
  g.graph = gf;
  return g;
}

int32_t decoder_attended_length(int32_t n_kv, int32_t kv_pad, int32_t n_ctx) {
  if (kv_pad < 2) return n_kv;
  int32_t n = (n_kv + kv_pad - 1) / kv_pad * kv_pad;
  if (n < kv_pad) n = kv_pad;
  return n < n_ctx ? n : n_ctx;
}

DecoderKvGraph build_decoder_graph_kv(ggml_context* ctx, const WhisperNet& net, const WhisperKvCache& cache,
                                      int32_t n_tokens, int32_t n_past, int32_t T_enc, int32_t kv_pad,
                                      uint32_t flags) {
  DecoderKvGraph g;
  const WhisperWeights& w = net.w;
  if (ctx == nullptr || n_tokens <= 0 || T_enc <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "whisper decoder_kv: invalid arg (ctx=%p, n_tokens=%d, T_enc=%d)",
               static_cast<void*>(ctx), n_tokens, T_enc);
    return g;
  }
  const int32_t n_kv = n_past + n_tokens;
  if (n_past < 0 || n_kv > cache.n_ctx) {
    log_printf(ZELCOR_LOG_ERROR, "whisper decoder_kv: n_kv=%d exceeds n_ctx=%d", n_kv, cache.n_ctx);
    return g;
  }
  const int64_t t_cross = cross_length(cache, T_enc);
  if (!decoder_cache_usable(cache) || T_enc > t_cross) {
    log_printf(ZELCOR_LOG_ERROR, "whisper decoder_kv: T_enc=%d does not fit kv_cache (T_cross=%d)", T_enc,
               cache.T_cross);
    return g;
  }
  const bool flash = (flags >> 8 & 0xFFu) != 0;
  const bool keep = n_past == 0;
  const Heads h(net.hp.dec_d_model, net.hp.dec_n_heads);
  const int64_t n = n_tokens;
  g.n_att = decoder_attended_length(n_kv, kv_pad, cache.n_ctx);
  g.token_ids = input(ctx, GGML_TYPE_I32, n, 1, 1, 1, "dec.token_ids");
  g.pos_ids = input(ctx, GGML_TYPE_I32, n, 1, 1, 1, "dec.pos_ids");
  ggml_tensor* mask = nullptr;
  if (n > 1 || n_kv < g.n_att) {
    g.causal_mask = input(ctx, GGML_TYPE_F32, g.n_att, n, 1, 1, "dec.causal_mask");
    mask = ggml_cast(ctx, g.causal_mask, GGML_TYPE_F16);
  }
  ggml_tensor* cross_mask = nullptr;
  if (T_enc < t_cross) {
    g.cross_mask = input(ctx, GGML_TYPE_F32, t_cross, n, 1, 1, "dec.cross_mask");
    cross_mask = ggml_cast(ctx, g.cross_mask, GGML_TYPE_F16);
  }
  ggml_cgraph* gf = ggml_new_graph_custom(ctx, whisper_graph_nodes(net.hp, kDecoderNodes), false);
  if (gf == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "whisper decoder_kv: ggml_new_graph_custom failed");
    return g;
  }
  g.taps.token_emb = tap(ggml_get_rows(ctx, w.token_embedding, g.token_ids), "dec.token_emb", keep);
  g.taps.pos_emb = tap(ggml_get_rows(ctx, w.dec_pos_emb, g.pos_ids), "dec.pos_emb", keep);
  ggml_tensor* x = tap(ggml_add(ctx, g.taps.token_emb, g.taps.pos_emb), "dec.embed_sum", keep);
  g.taps.embed_sum = x;
  const size_t es = ggml_element_size(cache.self_k);
  char name[64];
  for (size_t l = 0; l < w.dec_blocks.size(); ++l) {
    const WhisperDecoderBlock& b = w.dec_blocks[l];
    const WhisperAttention& s = b.self;
    ggml_tensor* normed = norm_affine(ctx, x, s.norm_w, s.norm_b);
    ggml_tensor* q = split_heads(ctx, linear(ctx, normed, s.q_w, s.q_b), h, n, 1);
    const size_t layer_offset = l * static_cast<size_t>(cache.n_ctx) * h.d * es;
    const size_t write_offset = layer_offset + static_cast<size_t>(n_past) * h.d * es;
    ggml_build_forward_expand(gf, ggml_cpy(ctx, linear(ctx, normed, s.k_w, nullptr),
                                           ggml_view_1d(ctx, cache.self_k, h.d * n, write_offset)));
    ggml_build_forward_expand(gf, ggml_cpy(ctx, linear(ctx, normed, s.v_w, s.v_b),
                                           ggml_view_1d(ctx, cache.self_v, h.d * n, write_offset)));
    ggml_tensor* k = ggml_view_3d(ctx, cache.self_k, h.hd, g.n_att, h.heads, h.d * es, h.hd * es, layer_offset);
    ggml_tensor* v = ggml_view_3d(ctx, cache.self_v, h.hd, g.n_att, h.heads, h.d * es, h.hd * es, layer_offset);
    x = ggml_add(ctx, x, linear(ctx, attend(ctx, q, k, v, mask, flash, h, n, 1), s.out_w, s.out_b));
    x = ggml_add(ctx, x,
                 cross_attention(ctx, b.cross, cache, static_cast<int>(l), x, cross_mask, t_cross, flash, h, n, 1));
    x = ggml_add(ctx, x, decoder_feed_forward(ctx, b, x));
    std::snprintf(name, sizeof(name), "dec.block.%zu.out", l);
    g.taps.blocks.push_back(tap(x, name, keep));
  }
  ggml_tensor* raw = tap(logits_of(ctx, net, x, &g.taps, keep), "dec.logits_raw", keep);
  if ((flags & kDecoderRawLogits) != 0) {
    g.out = raw;
  } else {
    g.logits = set_tensor_name(ggml_log(ctx, ggml_soft_max(ctx, raw)), "dec.logits");
    g.out = g.logits;
  }
  ggml_set_output(g.out);
  ggml_build_forward_expand(gf, g.out);
  g.graph = gf;
  return g;
}

StepGraph build_step_graph(ggml_context* ctx, const WhisperNet& net, const WhisperKvCache& cache, int32_t max_n_kv,
                           int32_t T_enc, bool flash) {
  StepGraph g;
  const WhisperWeights& w = net.w;
  if (ctx == nullptr || max_n_kv <= 0 || T_enc <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "whisper step: invalid arg (max_n_kv=%d, T_enc=%d)", max_n_kv, T_enc);
    return g;
  }
  if (max_n_kv > cache.n_ctx) {
    log_printf(ZELCOR_LOG_ERROR, "whisper step: max_n_kv=%d exceeds kv_cache.n_ctx=%d", max_n_kv, cache.n_ctx);
    return g;
  }
  const int64_t t_cross = cross_length(cache, T_enc);
  if (!decoder_cache_usable(cache) || T_enc > t_cross) {
    log_printf(ZELCOR_LOG_ERROR, "whisper step: T_enc=%d does not fit kv_cache (T_cross=%d)", T_enc, cache.T_cross);
    return g;
  }
  const Heads h(net.hp.dec_d_model, net.hp.dec_n_heads);
  g.token_id = input(ctx, GGML_TYPE_I32, 1, 1, 1, 1, "step.token_id");
  g.pos_id = input(ctx, GGML_TYPE_I32, 1, 1, 1, 1, "step.pos_id");
  g.kv_idx = input(ctx, GGML_TYPE_I64, 1, 1, 1, 1, "step.kv_idx");
  g.mask = input(ctx, GGML_TYPE_F16, max_n_kv, 1, 1, 1, "step.mask");
  ggml_tensor* cross_mask = nullptr;
  if (T_enc < t_cross) {
    g.cross_mask = persistent_input(ctx, GGML_TYPE_F32, t_cross, 1, 1, 1, "step.cross_mask");
    cross_mask = ggml_cast(ctx, g.cross_mask, GGML_TYPE_F16);
  }
  ggml_cgraph* gf = ggml_new_graph_custom(ctx, whisper_graph_nodes(net.hp, kDecoderNodes), false);
  if (gf == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "whisper step: ggml_new_graph_custom failed");
    return g;
  }
  ggml_tensor* x = ggml_add(ctx, ggml_get_rows(ctx, w.token_embedding, g.token_id),
                            ggml_get_rows(ctx, w.dec_pos_emb, g.pos_id));
  const size_t es = ggml_element_size(cache.self_k);
  for (size_t l = 0; l < w.dec_blocks.size(); ++l) {
    const WhisperDecoderBlock& b = w.dec_blocks[l];
    const WhisperAttention& s = b.self;
    ggml_tensor* normed = norm_affine(ctx, x, s.norm_w, s.norm_b);
    ggml_tensor* q = split_heads(ctx, linear(ctx, normed, s.q_w, s.q_b), h, 1, 1);
    const size_t layer_offset = l * static_cast<size_t>(cache.n_ctx) * h.d * es;
    ggml_tensor* k_rows = ggml_view_2d(ctx, cache.self_k, h.d, cache.n_ctx, h.d * es, layer_offset);
    ggml_tensor* v_rows = ggml_view_2d(ctx, cache.self_v, h.d, cache.n_ctx, h.d * es, layer_offset);
    ggml_build_forward_expand(gf, ggml_set_rows(ctx, k_rows, linear(ctx, normed, s.k_w, nullptr), g.kv_idx));
    ggml_build_forward_expand(gf, ggml_set_rows(ctx, v_rows, linear(ctx, normed, s.v_w, s.v_b), g.kv_idx));
    ggml_tensor* k = ggml_view_3d(ctx, cache.self_k, h.hd, max_n_kv, h.heads, h.d * es, h.hd * es, layer_offset);
    ggml_tensor* v = ggml_view_3d(ctx, cache.self_v, h.hd, max_n_kv, h.heads, h.d * es, h.hd * es, layer_offset);
    x = ggml_add(ctx, x, linear(ctx, attend(ctx, q, k, v, g.mask, flash, h, 1, 1), s.out_w, s.out_b));
    x = ggml_add(ctx, x,
                 cross_attention(ctx, b.cross, cache, static_cast<int>(l), x, cross_mask, t_cross, flash, h, 1, 1));
    x = ggml_add(ctx, x, decoder_feed_forward(ctx, b, x));
  }
  g.out = set_tensor_name(logits_of(ctx, net, x, nullptr, false), "step.logits_raw");
  ggml_set_output(g.out);
  ggml_build_forward_expand(gf, g.out);
  g.max_n_kv = max_n_kv;
  g.graph = gf;
  return g;
}

SuppressedProbs add_suppressed_probs(ggml_context* ctx, ggml_cgraph* graph, ggml_tensor* logits) {
  SuppressedProbs p;
  p.suppress_mask = persistent_input(ctx, GGML_TYPE_F32, logits->ne[0], 1, 1, 1, "step.suppress_mask");
  p.probs = set_tensor_name(ggml_soft_max_ext(ctx, logits, p.suppress_mask, 1.0f, 0.0f), "step.probs");
  ggml_set_output(p.probs);
  ggml_build_forward_expand(graph, p.probs);
  return p;
}

CrossKvGraph build_cross_kv_graph_batched(ggml_context* ctx, const WhisperNet& net, const WhisperKvCache& cache,
                                          int32_t T_enc, int32_t batch) {
  CrossKvGraph g;
  if (ctx == nullptr || T_enc <= 0 || batch <= 0) return g;
  if (cache.cross_k == nullptr || cache.batch != batch || cache.T_cross != T_enc) return g;
  ggml_cgraph* gf = ggml_new_graph_custom(ctx, whisper_graph_nodes(net.hp, kBatchedCrossKvNodes), false);
  if (gf == nullptr) return g;
  const int64_t d = net.hp.dec_d_model;
  ggml_tensor* enc = input(ctx, GGML_TYPE_F32, d, T_enc, batch, 1, "dec.encoder_out");
  const size_t es = ggml_element_size(cache.cross_k);
  const int64_t per_layer = d * T_enc * batch;
  for (size_t l = 0; l < net.w.dec_blocks.size(); ++l) {
    const WhisperAttention& c = net.w.dec_blocks[l].cross;
    const size_t offset = l * static_cast<size_t>(per_layer) * es;
    ggml_build_forward_expand(
        gf, ggml_cpy(ctx, linear(ctx, enc, c.k_w, nullptr), ggml_view_1d(ctx, cache.cross_k, per_layer, offset)));
    ggml_build_forward_expand(
        gf, ggml_cpy(ctx, linear(ctx, enc, c.v_w, c.v_b), ggml_view_1d(ctx, cache.cross_v, per_layer, offset)));
  }
  g.encoder_out = enc;
  g.graph = gf;
  return g;
}

BatchedStepGraph build_step_graph_batched(ggml_context* ctx, const WhisperNet& net, const WhisperKvCache& cache,
                                          int32_t n_kv, int32_t T_cross, int32_t batch, bool flash) {
  BatchedStepGraph g;
  const WhisperWeights& w = net.w;
  if (ctx == nullptr || n_kv <= 0 || T_cross <= 0 || batch <= 0) return g;
  if (!flash) {
    log_printf(ZELCOR_LOG_ERROR, "whisper step(batched): requires flash path");
    return g;
  }
  if (cache.self_k == nullptr || n_kv > cache.n_ctx || batch != cache.batch || T_cross != cache.T_cross) {
    log_printf(ZELCOR_LOG_ERROR, "whisper step(batched): n_kv=%d exceeds kv_cache.n_ctx=%d", n_kv, cache.n_ctx);
    return g;
  }
  ggml_cgraph* gf = ggml_new_graph_custom(ctx, whisper_graph_nodes(net.hp, kBatchedStepNodes), false);
  if (gf == nullptr) return g;
  const Heads h(net.hp.dec_d_model, net.hp.dec_n_heads);
  g.token_ids = input(ctx, GGML_TYPE_I32, batch, 1, 1, 1, "step.token_ids");
  g.pos_ids = input(ctx, GGML_TYPE_I32, batch, 1, 1, 1, "step.pos_ids");
  g.kv_idx = input(ctx, GGML_TYPE_I64, 1, batch, 1, 1, "step.kv_idx");
  g.self_mask = input(ctx, GGML_TYPE_F16, n_kv, 1, 1, batch, "step.self_mask");
  g.cross_mask = persistent_input(ctx, GGML_TYPE_F16, T_cross, 1, 1, batch, "step.cross_mask");
  ggml_tensor* x = ggml_add(ctx, ggml_get_rows(ctx, w.token_embedding, g.token_ids),
                            ggml_get_rows(ctx, w.dec_pos_emb, g.pos_ids));  // [d, B]
  const size_t es = ggml_element_size(cache.self_k);
  const size_t row = h.d * es, slot = static_cast<size_t>(cache.n_ctx) * row;
  for (size_t l = 0; l < w.dec_blocks.size(); ++l) {
    const WhisperDecoderBlock& b = w.dec_blocks[l];
    const WhisperAttention& s = b.self;
    ggml_tensor* normed = norm_affine(ctx, x, s.norm_w, s.norm_b);
    ggml_tensor* q = ggml_cont(ctx, split_heads(ctx, linear(ctx, normed, s.q_w, s.q_b), h, 1, batch));
    const size_t layer_offset = l * batch * slot;
    for (auto [cache_t, proj] : {std::pair{cache.self_k, linear(ctx, normed, s.k_w, nullptr)},
                                 std::pair{cache.self_v, linear(ctx, normed, s.v_w, s.v_b)}}) {
      ggml_tensor* rows = ggml_view_3d(ctx, cache_t, h.d, cache.n_ctx, batch, row, slot, layer_offset);
      ggml_build_forward_expand(gf, ggml_set_rows(ctx, rows, ggml_reshape_3d(ctx, proj, h.d, 1, batch), g.kv_idx));
    }
    ggml_tensor* k = ggml_view_4d(ctx, cache.self_k, h.hd, n_kv, h.heads, batch, row, h.hd * es, slot, layer_offset);
    ggml_tensor* v = ggml_view_4d(ctx, cache.self_v, h.hd, n_kv, h.heads, batch, row, h.hd * es, slot, layer_offset);
    x = ggml_add(ctx, x, linear(ctx, attend(ctx, q, k, v, g.self_mask, true, h, 1, batch), s.out_w, s.out_b));
    x = ggml_add(ctx, x,
                 cross_attention(ctx, b.cross, cache, static_cast<int>(l), x, g.cross_mask, T_cross, true, h, 1,
                                 batch));
    x = ggml_add(ctx, x, decoder_feed_forward(ctx, b, x));
  }
  g.out = set_tensor_name(logits_of(ctx, net, x, nullptr, false), "step.logits_raw_b");
  ggml_set_output(g.out);
  ggml_build_forward_expand(gf, g.out);
  g.n_kv = n_kv;
  g.batch = batch;
  g.graph = gf;
  return g;
}

}  // namespace zelcor::whisper
