#include "models/qwen3_asr/qwen3_asr_encoder.h"

#include <cmath>
#include <string>

#include <ggml.h>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"
#include "core/blocks/head_attention.h"
#include "core/limits/graph_budget.h"

namespace zelcor::qwen3_asr {
namespace {

constexpr int kGraphNodes = 8192;

// The three convolutions: [chunk_frames, num_mel_bins, 1, slots] -> [W, M', C, slots].
ggml_tensor* stem_convolutions(ggml_context* ctx, const QwenAsrWeights& w, ggml_tensor* mel) {
  ggml_tensor* x = mel;
  for (int i = 0; i < 3; ++i) {
    x = ggml_conv_2d(ctx, w.conv_w[i], x, 2, 2, 1, 1, 1, 1);
    x = ggml_add(ctx, x, ggml_reshape_4d(ctx, w.conv_b[i], 1, 1, w.conv_b[i]->ne[0], 1));
    x = ggml_gelu_erf(ctx, x);
  }
  return x;
}

// Each time step's values channel by channel ([M', C, W, slots]), flattened and projected:
// [d_model, W, slots].
ggml_tensor* stem_projection(ggml_context* ctx, const QwenAsrWeights& w, ggml_tensor* x) {
  const int64_t width = x->ne[0], slots = x->ne[3];
  x = ggml_cont(ctx, ggml_permute(ctx, x, 2, 0, 1, 3));
  x = ggml_reshape_3d(ctx, x, x->ne[0] * x->ne[1], width, slots);
  return linear(ctx, x, w.conv_out_w, nullptr);
}

ggml_tensor* projector(ggml_context* ctx, const QwenAsrWeights& w, ggml_tensor* x, ggml_tensor** ln_post) {
  x = norm_affine(ctx, x, w.ln_post_w, w.ln_post_b);
  if (ln_post != nullptr) *ln_post = debug_tap(x, "enc.ln_post.out");
  x = ggml_gelu_erf(ctx, linear(ctx, x, w.proj1_w, w.proj1_b));
  x = linear(ctx, x, w.proj2_w, w.proj2_b);
  set_tensor_name(x, "enc.proj.out");
  ggml_set_output(x);
  return x;
}

ggml_type mask_type(bool flash) { return flash ? GGML_TYPE_F16 : GGML_TYPE_F32; }

}  // namespace

ggml_tensor* encoder_block(ggml_context* ctx, ggml_tensor* x, ggml_tensor* mask, const QwenAsrEncoderLayer& l,
                           int32_t d_model, int32_t n_heads, bool flash) {
  const int64_t hd = d_model / n_heads, t = x->ne[1], b = x->ne[2];
  auto heads = [&](ggml_tensor* y) {
    return ggml_permute(ctx, ggml_reshape_4d(ctx, y, hd, n_heads, t, b), 0, 2, 1, 3);  // [hd, T, H, B]
  };
  ggml_tensor* y = norm_affine(ctx, x, l.norm_attn_w, l.norm_attn_b);
  ggml_tensor* q = heads(linear(ctx, y, l.q_w, l.q_b));
  ggml_tensor* k = heads(linear(ctx, y, l.k_w, l.k_b));
  ggml_tensor* v = heads(linear(ctx, y, l.v_w, l.v_b));
  ggml_tensor* attn = attend_heads(ctx, q, k, v, mask, 1.0f / std::sqrt(static_cast<float>(hd)), hd, flash);
  if (x->ne[2] == 1) attn = ggml_reshape_2d(ctx, attn, d_model, t);
  x = ggml_add(ctx, x, linear(ctx, attn, l.out_w, l.out_b));
  ggml_tensor* z = norm_affine(ctx, x, l.norm_ffn_w, l.norm_ffn_b);
  z = linear(ctx, ggml_gelu_erf(ctx, linear(ctx, z, l.fc1_w, l.fc1_b)), l.fc2_w, l.fc2_b);
  return ggml_add(ctx, x, z);
}

QwenAsrEncoderGraph build_encoder_graph(ggml_context* ctx, const QwenAsrWeights& w, const QwenAsrHparams& hp,
                                        const QwenAsrChunking& chunking, bool flash) {
  QwenAsrEncoderGraph g;
  if (ctx == nullptr || chunking.n_chunks < 1) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr encoder: invalid arg (ctx=%p, n_chunks=%d)",
               static_cast<void*>(ctx), chunking.n_chunks);
    return g;
  }
  const int32_t d = hp.enc_d_model, n_audio = chunking.n_audio_tokens;
  ggml_tensor* mel = graph_input(ctx, GGML_TYPE_F32, chunking.chunk_frames, hp.enc_num_mel_bins, 1,
                                 chunking.n_chunks, "enc.mel_in");
  ggml_tensor* pos = graph_input(ctx, GGML_TYPE_F32, d, chunking.tokens_per_chunk, 1, 1, "enc.pos_emb.in");
  ggml_tensor* mask = graph_input(ctx, mask_type(flash), n_audio, n_audio, 1, 1, "enc.attn_mask.in");
  ggml_tensor* x = stem_convolutions(ctx, w, mel);
  if (x->ne[0] != chunking.tokens_per_chunk) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr encoder: post-conv W=%lld does not match per_chunk_aftercnn=%lld",
               static_cast<long long>(x->ne[0]), static_cast<long long>(chunking.tokens_per_chunk));
    return g;
  }
  x = stem_projection(ctx, w, x);
  g.subsample_out = debug_tap(x, "enc.subsample.out");
  x = ggml_add(ctx, x, pos);  // positions restart in every chunk
  x = ggml_reshape_2d(ctx, x, d, chunking.padded_tokens);
  if (n_audio < chunking.padded_tokens) x = ggml_cont(ctx, ggml_view_2d(ctx, x, d, n_audio, x->nb[1], 0));
  g.pos_add_out = debug_tap(x, "enc.pos_add.out");
  const int32_t last = hp.enc_n_layers - 1;
  for (int32_t il = 0; il <= last; ++il) {
    x = encoder_block(ctx, x, mask, w.enc_layers[static_cast<size_t>(il)], d, hp.enc_n_heads, flash);
    if (il == 0) g.block0_out = debug_tap(x, "enc.block.0.out");
    if (il == last) g.block_last_out = debug_tap(x, ("enc.block." + std::to_string(last) + ".out").c_str());
  }
  ggml_tensor* out = projector(ctx, w, x, &g.ln_post_out);
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, stack_graph_nodes(kGraphNodes, hp.enc_n_layers), false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr encoder: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(graph, out);
  for (ggml_tensor* tap : {g.subsample_out, g.pos_add_out, g.block0_out, g.block_last_out, g.ln_post_out})
    ggml_build_forward_expand(graph, tap);
  g.mel_in = mel;
  g.pos_in = pos;
  g.mask_in = mask;
  g.out = out;
  g.graph = graph;
  g.chunking = chunking;
  return g;
}

QwenAsrBatchedEncoderGraph build_encoder_graph_batched(ggml_context* ctx, const QwenAsrWeights& w,
                                                       const QwenAsrHparams& hp, int32_t n_chunks_max,
                                                       int32_t n_batch, bool flash) {
  QwenAsrBatchedEncoderGraph g;
  if (ctx == nullptr || n_chunks_max <= 0 || n_batch <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr encoder(batched): invalid arg (n_chunks_max=%d, n_batch=%d)",
               n_chunks_max, n_batch);
    return g;
  }
  const int32_t d = hp.enc_d_model, chunk_frames = 2 * hp.enc_n_window;
  const int32_t per_chunk = stem_tokens(chunk_frames), per_slot = per_chunk * n_chunks_max;
  ggml_tensor* mel = graph_input(ctx, GGML_TYPE_F32, chunk_frames, hp.enc_num_mel_bins, 1,
                                 n_batch * n_chunks_max, "enc.mel_in");
  ggml_tensor* pos = graph_input(ctx, GGML_TYPE_F32, d, per_chunk, 1, 1, "enc.pos_emb.in");
  ggml_tensor* mask = graph_input(ctx, mask_type(flash), per_slot, per_slot, 1, n_batch, "enc.attn_mask.in");
  ggml_tensor* x = stem_convolutions(ctx, w, mel);
  if (x->ne[0] != per_chunk) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr encoder(batched): post-conv W=%lld != per_chunk_aftercnn=%lld",
               static_cast<long long>(x->ne[0]), static_cast<long long>(per_chunk));
    return g;
  }
  x = stem_projection(ctx, w, x);
  x = ggml_reshape_3d(ctx, ggml_add(ctx, x, pos), d, per_slot, n_batch);
  for (const QwenAsrEncoderLayer& l : w.enc_layers)
    x = encoder_block(ctx, x, mask, l, d, hp.enc_n_heads, flash);
  ggml_tensor* out = projector(ctx, w, x, nullptr);
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, stack_graph_nodes(kGraphNodes, hp.enc_n_layers), false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr encoder(batched): ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(graph, out);
  g.mel_in = mel;
  g.pos_in = pos;
  g.mask_in = mask;
  g.out = out;
  g.graph = graph;
  g.n_batch = n_batch;
  g.n_chunks_max = n_chunks_max;
  g.tokens_per_chunk = per_chunk;
  g.tokens_per_slot = per_slot;
  return g;
}

}  // namespace zelcor::qwen3_asr
