#include "models/granite_speech_nar/granite_nar_encoder.h"
#include "core/limits/graph_budget.h"

#include <ggml.h>

#include <cstdio>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"
#include "core/conformer/granite_layer.h"
#include "zelcor.h"

namespace zelcor::granite_nar {
namespace {

constexpr int kGraphNodes = 16384;

void add_tap(GraniteNarEncoderGraph& g, const std::string& name, ggml_tensor* tensor) {
  debug_tap(tensor, name.c_str());
  g.taps.emplace_back(name, tensor);
}

std::string block_name(int layer, const char* what) {
  char name[64];
  std::snprintf(name, sizeof(name), "enc.block.%d.%s", layer, what);
  return name;
}

// The captures side by side along the features; one capture is copied so that it keeps its own name.
ggml_tensor* concat_captures(ggml_context* ctx, const std::vector<ggml_tensor*>& captures) {
  ggml_tensor* out = captures.size() == 1 ? ggml_cont(ctx, captures[0]) : captures[0];
  for (size_t i = 1; i < captures.size(); ++i) out = ggml_concat(ctx, out, captures[i], 0);
  return out;
}

}  // namespace

int32_t capture_layer(int32_t index, int32_t n_layers) {
  if (index >= 1) return index - 1;
  if (index < 0) return index + n_layers;
  return 0;
}

GraniteNarEncoderGraph build_encoder_graph(ggml_context* ctx, const GraniteNarWeights& w,
                                           const GraniteNarHparams& hp, int64_t T) {
  GraniteNarEncoderGraph g;
  if (ctx == nullptr || T < 1 || hp.layer_indices.empty()) return g;
  const int64_t s = hp.context_size;
  const int L = hp.n_layers;
  g.n_blocks = (T + s - 1) / s;
  g.last_block_len = T - s * (g.n_blocks - 1);

  g.mel_in = graph_input(ctx, GGML_TYPE_F32, hp.input_dim, T, 1, 1, "enc.mel_in");
  g.pos_rows = graph_input(ctx, GGML_TYPE_I32, 2 * s - 1, 1, 1, 1, "enc.pos_rows");
  g.block_mask = graph_input(ctx, GGML_TYPE_F32, s, s, 1, g.n_blocks, "enc.last_block_mask");
  if (g.n_blocks * s > T)
    g.zero_pad = graph_input(ctx, GGML_TYPE_F32, hp.hidden, g.n_blocks * s - T, 1, 1, "enc.zero_pad");

  ggml_tensor* x = linear(ctx, g.mel_in, w.input_linear_w, w.input_linear_b);
  add_tap(g, "enc.input_linear.out", x);

  std::vector<int32_t> capture_of(hp.layer_indices.size());
  for (size_t i = 0; i < capture_of.size(); ++i) capture_of[i] = capture_layer(hp.layer_indices[i], L);
  std::vector<ggml_tensor*> captures(hp.layer_indices.size(), nullptr);

  const granite_conformer::GraniteLayerDims dims{hp.n_heads, hp.head_dim, hp.context_size, hp.conv_kernel_size};
  granite_conformer::GraniteBlockInputs in;
  in.t = T;
  in.n_blocks = g.n_blocks;
  in.pad_mask = g.block_mask;
  in.zero_pad = g.zero_pad;
  in.pos_rows = g.pos_rows;
  const int mid = self_conditioning_layer(L);
  for (int l = 0; l < L; ++l) {
    const granite_conformer::GraniteLayerOutput o =
        granite_conformer::build_granite_layer(ctx, x, w.encoder[l].layer, dims, in, false);
    if (o.out == nullptr) return GraniteNarEncoderGraph{};
    x = o.out;
    if (l == 0) {
      add_tap(g, "enc.block.0.post_ff1", o.post_ff1);
      add_tap(g, "enc.block.0.post_attn", o.post_attn);
      add_tap(g, "enc.block.0.post_conv", o.post_conv);
      add_tap(g, "enc.block.0.post_ff2", o.post_ff2);
    }
    if (l == 0 || l == mid || l == L / 2 || l == L - 1) add_tap(g, block_name(l, "out"), x);
    if (l == mid) {
      const granite_conformer::SelfConditioning c = granite_conformer::build_self_conditioning(
          ctx, x, w.ctc_proj_w, w.ctc_proj_b, w.ctc_bypass_w, w.ctc_bypass_b);
      g.ctc_logits = set_tensor_name(c.mid_logits, "enc.ctc_logits");
      ggml_tensor* blank = ggml_view_2d(ctx, c.probs, 1, T, c.probs->nb[1], 0);
      g.mid_blank_probs = set_tensor_name(ggml_reshape_1d(ctx, ggml_cont(ctx, blank), T), "enc.mid_blank_probs");
      x = c.out;
    }
    for (size_t i = 0; i < captures.size(); ++i)
      if (capture_of[i] == l) captures[i] = x;
  }
  for (size_t i = 0; i < captures.size(); ++i) {
    if (captures[i] != nullptr) continue;
    log_printf(ZELCOR_LOG_ERROR, "granite_nar encoder: missing capture for layer index %d", hp.layer_indices[i]);
    return GraniteNarEncoderGraph{};
  }
  g.ctc_bpe_logits = set_tensor_name(linear(ctx, x, w.ctc_bpe_w, w.ctc_bpe_b), "enc.ctc_bpe_logits");
  g.cat_out = set_tensor_name(concat_captures(ctx, captures), "enc.cat_out");
  for (ggml_tensor* out : {g.cat_out, g.ctc_logits, g.ctc_bpe_logits, g.mid_blank_probs}) ggml_set_output(out);

  g.graph = ggml_new_graph_custom(ctx, stack_graph_nodes(kGraphNodes, hp.n_layers), false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "granite_nar encoder: ggml_new_graph_custom failed");
    return g;
  }
  for (ggml_tensor* out : {g.cat_out, g.ctc_logits, g.ctc_bpe_logits, g.mid_blank_probs})
    ggml_build_forward_expand(g.graph, out);
  for (const auto& [name, tensor] : g.taps) ggml_build_forward_expand(g.graph, tensor);
  return g;
}

}  // namespace zelcor::granite_nar
