#include "models/voxtral/voxtral_encoder.h"

#include <cstdio>

#include <ggml.h>

#include "core/api/log.h"
#include "core/blocks/audio_encoder.h"
#include "core/blocks/graph_helpers.h"
#include "zelcor.h"

namespace zelcor::voxtral {
namespace {

struct Encoded {
  ggml_tensor* enc = nullptr;   // [d_model, T, B] after the final norm
  ggml_tensor* proj = nullptr;  // [hidden_size, T / downsample, B]
};

// The encoder and the projector over mel [num_mel_bins, n_frames, B]; with `blocks` every layer's
// output is named, kept for the dump and appended.
Encoded encode(ggml_context* ctx, const VoxtralWeights& w, const VoxtralHparams& hp, ggml_tensor* mel,
               bool flash, std::vector<ggml_tensor*>* blocks) {
  ggml_tensor* frames = ggml_cont(ctx, ggml_transpose(ctx, mel));  // [n_frames, num_mel_bins, B]
  ggml_tensor* x = audio_conv_stem(ctx, frames, w.conv0_w, w.conv0_b, w.conv1_w, w.conv1_b);
  x = ggml_add(ctx, x, w.pos_emb);
  char name[64];
  for (size_t i = 0; i < w.enc_layers.size(); ++i) {
    x = audio_encoder_layer(ctx, x, w.enc_layers[i], hp.enc_n_heads, flash);
    if (blocks == nullptr) continue;
    std::snprintf(name, sizeof(name), "enc.block.%zu.out", i);
    blocks->push_back(debug_tap(x, name));
  }
  Encoded e;
  e.enc = norm_affine(ctx, x, w.ln_post_w, w.ln_post_b);
  // Each column of the stacked view holds downsample_factor consecutive frames, earliest first.
  const int64_t tokens = hp.max_source_positions / hp.downsample_factor;
  ggml_tensor* stacked = ggml_reshape_3d(ctx, e.enc, hp.proj_input_dim, tokens, e.enc->ne[2]);
  e.proj = linear(ctx, ggml_gelu_erf(ctx, linear(ctx, stacked, w.proj_linear_1, nullptr)), w.proj_linear_2,
                  nullptr);
  return e;
}

}  // namespace

VoxtralEncoderGraph build_encoder_graph(ggml_context* ctx, const VoxtralWeights& w, const VoxtralHparams& hp,
                                        int32_t n_mel_frames, bool use_flash) {
  VoxtralEncoderGraph g;
  if (ctx == nullptr || n_mel_frames < 1 || n_mel_frames % 2 != 0) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral encoder: invalid n_mel_frames=%d (must be positive even)",
               n_mel_frames);
    return g;
  }
  const int32_t t_enc = n_mel_frames / 2;
  if (t_enc != hp.max_source_positions) {
    log_printf(ZELCOR_LOG_ERROR,
               "voxtral encoder: T_enc=%d != max_source_positions=%d (mel must be padded to %d frames)",
               t_enc, hp.max_source_positions, 2 * hp.max_source_positions);
    return g;
  }
  g.mel_in = graph_input(ctx, GGML_TYPE_F32, hp.num_mel_bins, n_mel_frames, 1, 1, "enc.mel.in");
  const Encoded e = encode(ctx, w, hp, g.mel_in, use_flash, &g.blocks);
  g.enc_out = debug_tap(e.enc, "enc.out");
  g.out = debug_tap(e.proj, "proj.out");
  ggml_set_output(g.out);
  g.graph = ggml_new_graph_custom(ctx, kEncoderNodes, false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral encoder: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(g.graph, g.out);
  ggml_build_forward_expand(g.graph, g.enc_out);
  for (ggml_tensor* block : g.blocks) ggml_build_forward_expand(g.graph, block);
  return g;
}

VoxtralBatchedEncoderGraph build_encoder_graph_batched(ggml_context* ctx, const VoxtralWeights& w,
                                                       const VoxtralHparams& hp, int32_t n_mel_frames,
                                                       int32_t n_chunks, bool use_flash) {
  VoxtralBatchedEncoderGraph g;
  if (ctx == nullptr || n_mel_frames < 1 || n_mel_frames % 2 != 0 || !use_flash || n_chunks < 1) {
    log_printf(ZELCOR_LOG_ERROR,
               "voxtral encoder(batched): invalid arg (n_mel_frames=%d, n_chunks=%d, use_flash=%d)",
               n_mel_frames, n_chunks, use_flash ? 1 : 0);
    return g;
  }
  const int32_t t_enc = n_mel_frames / 2;
  if (t_enc != hp.max_source_positions) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral encoder(batched): T_enc=%d != max_source_positions=%d", t_enc,
               hp.max_source_positions);
    return g;
  }
  g.mel_in =
      graph_input(ctx, GGML_TYPE_F32, hp.num_mel_bins, n_mel_frames, n_chunks, 1, "enc.mel.in.batched");
  g.out = set_tensor_name(encode(ctx, w, hp, g.mel_in, true, nullptr).proj, "proj.out.batched");
  ggml_set_output(g.out);
  g.graph = ggml_new_graph_custom(ctx, kEncoderNodes, false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral encoder(batched): ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(g.graph, g.out);
  return g;
}

}  // namespace zelcor::voxtral
