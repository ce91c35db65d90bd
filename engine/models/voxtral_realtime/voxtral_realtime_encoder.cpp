#include "models/voxtral_realtime/voxtral_realtime_encoder.h"

#include <cmath>
#include <string>

#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/blocks/conv_blocks.h"
#include "core/blocks/frame_projector.h"
#include "core/blocks/graph_helpers.h"

namespace zelcor::voxtral_realtime {
namespace {

constexpr int kEncoderNodes = 8192;
constexpr int kEmbedderNodes = 2048;

ggml_tensor* rms_norm(ggml_context* ctx, ggml_tensor* x, ggml_tensor* weight, float eps) {
  return ggml_mul(ctx, ggml_rms_norm(ctx, x, eps), weight);
}

// GELU_erf(conv(x) + bias) of a time-major x [T, C_in, B], no padding: [T - 2 (stride 1), C_out, B].
ggml_tensor* conv_gelu(ggml_context* ctx, ggml_tensor* x, ggml_tensor* kernel, ggml_tensor* bias,
                       int stride) {
  ggml_tensor* y = conv1d_im2col(ctx, kernel, x, stride, 0, 1);
  return ggml_gelu_erf(ctx, ggml_add(ctx, y, ggml_reshape_2d(ctx, bias, 1, bias->ne[0])));
}

// The whole-clip stem over mel [mels, T, B]: left padding of two, then one frame. [d, T_enc, B].
ggml_tensor* stem(ggml_context* ctx, const VoxtralRealtimeWeights& w, ggml_tensor* mel) {
  ggml_tensor* x = ggml_cont(ctx, ggml_transpose(ctx, mel));  // [T, mels, B]
  x = conv_gelu(ctx, ggml_pad_ext(ctx, x, 2, 0, 0, 0, 0, 0, 0, 0), w.conv0_w, w.conv0_b, 1);
  x = conv_gelu(ctx, ggml_pad_ext(ctx, x, 1, 0, 0, 0, 0, 0, 0, 0), w.conv1_w, w.conv1_b, 2);
  return ggml_cont(ctx, ggml_transpose(ctx, x));
}

ggml_tensor* rope(ggml_context* ctx, ggml_tensor* x, ggml_tensor* positions,
                  const VoxtralRealtimeHparams& hp) {
  return ggml_rope_ext(ctx, x, positions, nullptr, hp.enc_head_dim, GGML_ROPE_TYPE_NEOX,
                       hp.enc_max_position_embeddings, hp.enc_rope_theta, 1.0f, 0.0f, 1.0f, 32.0f, 1.0f);
}

// Attention of q [hd, n, H, B] over k and v [hd, L, H, B] under mask [L, n]: [H x hd, n x B].
ggml_tensor* attend(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v, ggml_tensor* mask,
                    const VoxtralRealtimeHparams& hp, bool flash) {
  const float scale = 1.0f / std::sqrt(static_cast<float>(hp.enc_head_dim));
  const int64_t width = static_cast<int64_t>(hp.enc_n_heads) * hp.enc_head_dim;
  const int64_t rows = q->ne[1] * q->ne[3];
  if (flash) {
    ggml_tensor* out = ggml_flash_attn_ext(ctx, q, k, v, mask, scale, 0.0f, 0.0f);  // [hd, H, n, B]
    return ggml_reshape_2d(ctx, out, width, rows);
  }
  ggml_tensor* scores = ggml_mul_mat(ctx, ggml_cont(ctx, k), q);  // [L, n, H, B]
  ggml_node_set_prec(scores, GGML_PREC_F32);
  ggml_tensor* probs = ggml_soft_max_ext(ctx, scores, mask, scale, 0.0f);
  ggml_tensor* vt = ggml_cont(ctx, ggml_transpose(ctx, ggml_cont(ctx, v)));  // [L, hd, H, B]
  ggml_tensor* o = ggml_mul_mat(ctx, vt, probs);                             // [hd, n, H, B]
  return ggml_reshape_2d(ctx, ggml_cont(ctx, ggml_permute(ctx, o, 0, 2, 1, 3)), width, rows);
}

struct Projected {
  ggml_tensor* q;  // [hd, H, rows, B], rotated
  ggml_tensor* k;  // the same
  ggml_tensor* v;  // [hd, H, rows, B]
};

Projected project_qkv(ggml_context* ctx, ggml_tensor* x, const EncoderLayer& l,
                      const VoxtralRealtimeHparams& hp, ggml_tensor* positions) {
  const int64_t rows = x->ne[1], batch = x->ne[2];
  ggml_tensor* a = rms_norm(ctx, x, l.attn_norm, hp.enc_rms_norm_eps);
  auto heads = [&](ggml_tensor* t) {
    return ggml_reshape_4d(ctx, t, hp.enc_head_dim, hp.enc_n_heads, rows, batch);
  };
  ggml_tensor* q = heads(linear(ctx, a, l.q_w, l.q_b));
  ggml_tensor* k = heads(mul_mat_acc32(ctx, l.k_w, a));
  ggml_tensor* v = heads(linear(ctx, a, l.v_w, l.v_b));
  return {rope(ctx, q, positions, hp), rope(ctx, k, positions, hp), v};
}

// The attention's output projection and residual, then the SwiGLU feed-forward's.
ggml_tensor* finish_layer(ggml_context* ctx, ggml_tensor* x, ggml_tensor* attn, const EncoderLayer& l,
                          const VoxtralRealtimeHparams& hp) {
  attn = ggml_reshape_3d(ctx, attn, attn->ne[0], x->ne[1], x->ne[2]);
  x = ggml_add(ctx, x, linear(ctx, attn, l.out_w, l.out_b));
  ggml_tensor* f = rms_norm(ctx, x, l.ffn_norm, hp.enc_rms_norm_eps);
  ggml_tensor* gated =
      ggml_mul(ctx, ggml_silu(ctx, mul_mat_acc32(ctx, l.gate, f)), mul_mat_acc32(ctx, l.up, f));
  return ggml_add(ctx, x, linear(ctx, gated, l.down, l.down_b));
}

// One layer over x [d, T, B] in which every frame attends itself and the frames the mask opens.
ggml_tensor* self_attention_layer(ggml_context* ctx, ggml_tensor* x, const EncoderLayer& l,
                                  const VoxtralRealtimeHparams& hp, ggml_tensor* positions, ggml_tensor* mask,
                                  bool flash) {
  const Projected p = project_qkv(ctx, x, l, hp, positions);
  auto by_head = [&](ggml_tensor* t) { return ggml_permute(ctx, t, 0, 2, 1, 3); };  // [hd, T, H, B]
  return finish_layer(ctx, x, attend(ctx, by_head(p.q), by_head(p.k), by_head(p.v), mask, hp, flash), l, hp);
}

ggml_tensor* project_audio(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                           const VoxtralRealtimeHparams& hp, ggml_tensor* enc_out) {
  return stacked_frame_projector(ctx, enc_out, hp.downsample_factor, w.proj_linear_1, w.proj_linear_2);
}

}  // namespace

std::vector<uint16_t> sliding_window_mask(int32_t t_enc, int32_t window) {
  const uint16_t open = ggml_fp32_to_fp16(0.0f), hidden = ggml_fp32_to_fp16(-INFINITY);
  std::vector<uint16_t> mask(static_cast<size_t>(t_enc) * static_cast<size_t>(t_enc), hidden);
  for (int32_t i = 0; i < t_enc; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      if (i - j < window)
        mask[static_cast<size_t>(i) * static_cast<size_t>(t_enc) + static_cast<size_t>(j)] = open;
    }
  }
  return mask;
}

EncoderGraph build_encoder_graph(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                                 const VoxtralRealtimeHparams& hp, int32_t n_mel_frames, bool flash) {
  EncoderGraph g;
  if (ctx == nullptr || n_mel_frames <= 4) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime encoder: invalid n_mel_frames=%d", n_mel_frames);
    return g;
  }
  const int32_t t_enc = encoder_frames(n_mel_frames), n_tok = t_enc / hp.downsample_factor;
  if (n_tok < 1) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime encoder: T_enc=%d too small", t_enc);
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, kEncoderNodes, false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime encoder: ggml_new_graph_custom failed");
    return g;
  }
  g.mel_in = graph_input(ctx, GGML_TYPE_F32, hp.num_mel_bins, n_mel_frames, 1, 1, "enc.mel.in");
  g.positions = graph_input(ctx, GGML_TYPE_I32, t_enc, 1, 1, 1, "enc.positions");
  g.mask = graph_input(ctx, GGML_TYPE_F16, t_enc, t_enc, 1, 1, "enc.attn_mask");
  ggml_tensor* x = debug_tap(stem(ctx, w, g.mel_in), "enc.embedder.out");
  g.embedder_out = x;
  for (size_t il = 0; il < w.enc_layers.size(); ++il) {
    x = self_attention_layer(ctx, x, w.enc_layers[il], hp, g.positions, g.mask, flash);
    g.blocks.push_back(debug_tap(x, ("enc.block." + std::to_string(il) + ".out").c_str()));
  }
  x = debug_tap(rms_norm(ctx, x, w.enc_final_norm, hp.enc_rms_norm_eps), "enc.out");
  g.enc_out = x;
  g.proj_out =
      debug_tap(ggml_reshape_2d(ctx, project_audio(ctx, w, hp, x), hp.hidden_size, n_tok), "proj.out");
  ggml_set_output(g.proj_out);
  ggml_build_forward_expand(graph, g.proj_out);
  ggml_build_forward_expand(graph, g.embedder_out);
  ggml_build_forward_expand(graph, g.enc_out);
  for (ggml_tensor* block : g.blocks) ggml_build_forward_expand(graph, block);
  g.t_enc = t_enc;
  g.n_tok = n_tok;
  g.graph = graph;
  return g;
}

BatchedEncoderGraph build_encoder_graph_batched(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                                                const VoxtralRealtimeHparams& hp, int32_t n_mel_frames,
                                                int32_t n_batch, bool flash) {
  BatchedEncoderGraph g;
  if (ctx == nullptr || n_mel_frames <= 4 || n_batch <= 0) {
    log_printf(ZELCOR_LOG_ERROR,
               "voxtral_realtime encoder(batched): invalid arg (n_mel_frames=%d, n_batch=%d)", n_mel_frames,
               n_batch);
    return g;
  }
  const int32_t t_enc = encoder_frames(n_mel_frames), n_tok = t_enc / hp.downsample_factor;
  if (n_tok < 1) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime encoder(batched): T_enc=%d too small", t_enc);
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, kEncoderNodes, false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime encoder(batched): ggml_new_graph_custom failed");
    return g;
  }
  g.mel_in = graph_input(ctx, GGML_TYPE_F32, hp.num_mel_bins, n_mel_frames, n_batch, 1, "enc.mel.in.batched");
  g.positions = graph_input(ctx, GGML_TYPE_I32, t_enc, 1, 1, 1, "enc.positions.batched");
  g.mask = graph_input(ctx, GGML_TYPE_F16, t_enc, t_enc, 1, 1, "enc.attn_mask.batched");
  ggml_tensor* x = stem(ctx, w, g.mel_in);
  for (const EncoderLayer& layer : w.enc_layers)
    x = self_attention_layer(ctx, x, layer, hp, g.positions, g.mask, flash);
  x = rms_norm(ctx, x, w.enc_final_norm, hp.enc_rms_norm_eps);
  g.proj_out = set_tensor_name(project_audio(ctx, w, hp, x), "proj.out.batched");
  ggml_set_output(g.proj_out);
  ggml_build_forward_expand(graph, g.proj_out);
  g.t_enc = t_enc;
  g.n_tok = n_tok;
  g.n_batch = n_batch;
  g.graph = graph;
  return g;
}

EmbedderChunkGraph build_embedder_chunk_graph(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                                              const VoxtralRealtimeHparams& hp, int32_t n_new_mel) {
  EmbedderChunkGraph g;
  if (ctx == nullptr || n_new_mel < 2 || n_new_mel % 2 != 0) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime embedder chunk: invalid n_new_mel=%d", n_new_mel);
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, kEmbedderNodes, false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime embedder chunk: graph alloc failed");
    return g;
  }
  const int64_t d = hp.enc_d_model;
  g.mel_in = graph_input(ctx, GGML_TYPE_F32, hp.num_mel_bins, n_new_mel, 1, 1, "enc.mel.chunk.in");
  g.conv0_cache = graph_input(ctx, GGML_TYPE_F32, hp.num_mel_bins, 2, 1, 1, "enc.conv0.cache");
  g.conv1_cache = graph_input(ctx, GGML_TYPE_F32, d, 1, 1, 1, "enc.conv1.cache");
  ggml_tensor* s =
      ggml_cont(ctx, ggml_transpose(ctx, ggml_concat(ctx, g.conv0_cache, g.mel_in, 1)));  // [n+2, mels]
  ggml_tensor* c0 = conv_gelu(ctx, s, w.conv0_w, w.conv0_b, 1);                           // [n, d]
  ggml_tensor* last = ggml_view_2d(ctx, c0, 1, d, c0->nb[1], static_cast<size_t>(n_new_mel - 1) * c0->nb[0]);
  g.conv1_next = set_tensor_name(ggml_reshape_2d(ctx, ggml_cont(ctx, last), d, 1), "enc.conv1.cache.next");
  ggml_tensor* before = ggml_reshape_2d(ctx, g.conv1_cache, 1, d);  // one frame, time-major
  ggml_tensor* c1 = conv_gelu(ctx, ggml_concat(ctx, before, c0, 0), w.conv1_w, w.conv1_b, 2);  // [n/2, d]
  g.out = set_tensor_name(ggml_cont(ctx, ggml_transpose(ctx, c1)), "enc.embedder.chunk.out");
  ggml_set_output(g.out);
  ggml_set_output(g.conv1_next);
  ggml_build_forward_expand(graph, g.out);
  ggml_build_forward_expand(graph, g.conv1_next);
  g.n_out = n_new_mel / 2;
  g.graph = graph;
  return g;
}

EncoderChunkGraph build_encoder_chunk_graph(ggml_context* ctx, const VoxtralRealtimeWeights& w,
                                            const VoxtralRealtimeHparams& hp, const KvCache& cache,
                                            int32_t n_new, int32_t write_slot, int32_t read_start,
                                            int32_t read_len, bool flash) {
  EncoderChunkGraph g;
  const int64_t capacity = cache.n_ctx;
  const bool valid =
      ctx != nullptr && n_new > 0 && read_len > 0 && write_slot >= 0 && read_start >= 0 &&
      n_new % hp.downsample_factor == 0 && capacity >= static_cast<int64_t>(read_start) + read_len &&
      capacity >= static_cast<int64_t>(write_slot) + n_new && cache.k != nullptr && cache.v != nullptr;
  if (!valid) {
    log_printf(
        ZELCOR_LOG_ERROR,
        "voxtral_realtime enc-chunk: invalid arg (n_new=%d write_slot=%d read_start=%d read_len=%d n_ctx=%d)",
        n_new, write_slot, read_start, read_len, cache.n_ctx);
    return g;
  }
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, kEncoderNodes, false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime enc-chunk: graph alloc failed");
    return g;
  }
  const int64_t hd = hp.enc_head_dim, heads = hp.enc_n_heads, row = hd * heads;
  g.embed_in = graph_input(ctx, GGML_TYPE_F32, hp.enc_d_model, n_new, 1, 1, "enc.chunk.embed_in");
  g.positions = graph_input(ctx, GGML_TYPE_I32, n_new, 1, 1, 1, "enc.chunk.positions");
  g.mask = graph_input(ctx, GGML_TYPE_F16, read_len, n_new, 1, 1, "enc.chunk.mask");
  ggml_tensor* x = g.embed_in;
  for (size_t il = 0; il < w.enc_layers.size(); ++il) {
    const EncoderLayer& layer = w.enc_layers[il];
    const Projected p = project_qkv(ctx, x, layer, hp, g.positions);
    const size_t es = ggml_element_size(cache.k);
    const int64_t layer_start = static_cast<int64_t>(il) * capacity;
    // The new keys and values go into their slots before the attention reads the window.
    auto store = [&](ggml_tensor* cache_t, ggml_tensor* cur) {
      ggml_tensor* slots =
          ggml_view_1d(ctx, cache_t, n_new * row, static_cast<size_t>((layer_start + write_slot) * row) * es);
      ggml_build_forward_expand(graph, ggml_cpy(ctx, cur, slots));
    };
    store(cache.k, p.k);
    store(cache.v, p.v);
    auto window = [&](ggml_tensor* cache_t) {
      return ggml_view_3d(ctx, cache_t, hd, read_len, heads, static_cast<size_t>(row) * es,
                          static_cast<size_t>(hd) * es,
                          static_cast<size_t>((layer_start + read_start) * row) * es);
    };
    ggml_tensor* q = ggml_permute(ctx, p.q, 0, 2, 1, 3);  // [hd, n, H, 1]
    x = finish_layer(ctx, x, attend(ctx, q, window(cache.k), window(cache.v), g.mask, hp, flash), layer, hp);
  }
  x = ggml_reshape_2d(ctx, rms_norm(ctx, x, w.enc_final_norm, hp.enc_rms_norm_eps), hp.enc_d_model, n_new);
  g.enc_out = set_tensor_name(x, "enc.chunk.enc_out");
  const int32_t n_tok = n_new / hp.downsample_factor;
  g.proj_out = set_tensor_name(ggml_reshape_2d(ctx, project_audio(ctx, w, hp, x), hp.hidden_size, n_tok),
                               "enc.chunk.proj_out");
  ggml_set_output(g.proj_out);
  ggml_build_forward_expand(graph, g.proj_out);
  ggml_build_forward_expand(graph, g.enc_out);
  g.n_new = n_new;
  g.read_len = read_len;
  g.n_tok = n_tok;
  g.graph = graph;
  return g;
}

}  // namespace zelcor::voxtral_realtime
