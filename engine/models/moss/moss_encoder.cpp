#include "models/moss/moss_encoder.h"

#include <cstdio>

#include <ggml.h>

#include "core/api/log.h"
#include "core/blocks/audio_encoder.h"
#include "core/blocks/graph_helpers.h"
#include "core/limits/graph_budget.h"
#include "zelcor.h"

namespace zelcor::moss {

int32_t chunk_token_count(int64_t samples, const MossHparams& hp) {
  const int64_t per_token = int64_t{2} * hp.hop_length * hp.audio_merge_size;
  if (samples < 1 || per_token < 1) return 0;
  return static_cast<int32_t>((samples - 1) / per_token + 1);
}

MossEncoderGraph build_encoder_graph(ggml_context* ctx, const MossWeights& w, const MossHparams& hp,
                                     int32_t n_mel_frames, bool use_flash) {
  MossEncoderGraph g;
  if (ctx == nullptr || n_mel_frames < 1 || n_mel_frames % 2 != 0) {
    log_printf(ZELCOR_LOG_ERROR, "moss encoder: invalid n_mel_frames=%d", n_mel_frames);
    return g;
  }
  const int32_t t_enc = n_mel_frames / 2;
  if (hp.max_source_positions < t_enc) {
    log_printf(ZELCOR_LOG_ERROR, "moss encoder: T_enc=%d exceeds max_source_positions=%d", t_enc,
               hp.max_source_positions);
    return g;
  }
  g.mel_in = graph_input(ctx, GGML_TYPE_F32, n_mel_frames, hp.num_mel_bins, 1, 1, "enc.mel.in");
  ggml_tensor* x = audio_conv_stem(ctx, g.mel_in, w.conv0_w, w.conv0_b, w.conv1_w, w.conv1_b);
  ggml_tensor* positions = ggml_view_2d(ctx, w.pos_emb, hp.enc_d_model, t_enc, w.pos_emb->nb[1], 0);
  g.pos_add = debug_tap(ggml_add(ctx, x, positions), "enc.pos_add.out");
  x = g.pos_add;
  const int n_layers = static_cast<int>(w.enc_layers.size());
  for (int i = 0; i < n_layers; ++i) {
    x = audio_encoder_layer(ctx, x, w.enc_layers[static_cast<size_t>(i)], hp.enc_n_heads, use_flash);
    if (i == 0) {
      g.block_first = debug_tap(x, "enc.block.0.out");
    } else if (i == n_layers - 1) {
      char name[64];
      std::snprintf(name, sizeof(name), "enc.block.%d.out", i);
      g.block_last = debug_tap(x, name);
    }
  }
  g.final_norm = set_tensor_name(norm_affine(ctx, x, w.final_norm_w, w.final_norm_b), "enc.ln_post.out");
  ggml_set_output(g.final_norm);
  g.out = g.final_norm;
  g.graph = ggml_new_graph_custom(ctx, stack_graph_nodes(kEncoderNodes, hp.enc_n_layers), false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "moss encoder: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(g.graph, g.out);
  ggml_build_forward_expand(g.graph, g.pos_add);
  if (g.block_first != nullptr) ggml_build_forward_expand(g.graph, g.block_first);
  if (g.block_last != nullptr) ggml_build_forward_expand(g.graph, g.block_last);
  return g;
}

MossAdaptorGraph build_adaptor_graph(ggml_context* ctx, const MossWeights& w, const MossHparams& hp,
                                     int32_t n_frames) {
  MossAdaptorGraph g;
  const int32_t merge = hp.audio_merge_size;
  if (ctx == nullptr || n_frames < 1 || merge < 1 || n_frames % merge != 0) {
    log_printf(ZELCOR_LOG_ERROR, "moss adaptor: invalid T_trim=%d (merge=%d)", n_frames, merge);
    return g;
  }
  g.n_tokens = n_frames / merge;
  g.merge_in = graph_input(ctx, GGML_TYPE_F32, hp.enc_d_model, n_frames, 1, 1, "enc.merge.in");
  // Each audio token holds merge consecutive frames, earliest first.
  g.merged = debug_tap(
      ggml_cont(ctx,
                ggml_reshape_2d(ctx, g.merge_in, static_cast<int64_t>(merge) * hp.enc_d_model, g.n_tokens)),
      "enc.merge.out");
  ggml_tensor* h = ggml_silu(ctx, linear(ctx, g.merged, w.adaptor_fc1_w, w.adaptor_fc1_b));
  h = linear(ctx, h, w.adaptor_fc2_w, w.adaptor_fc2_b);
  h = ggml_add(ctx, ggml_mul(ctx, ggml_norm(ctx, h, hp.rms_norm_eps), w.adaptor_norm_w), w.adaptor_norm_b);
  g.adapted = set_tensor_name(h, "enc.adaptor.out");
  ggml_set_output(g.adapted);
  g.out = g.adapted;
  g.graph = ggml_new_graph_custom(ctx, kAdaptorNodes, false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "moss adaptor: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(g.graph, g.out);
  ggml_build_forward_expand(g.graph, g.merged);
  return g;
}

}  // namespace zelcor::moss
