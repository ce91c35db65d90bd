#include "models/granite_speech5_ctc/granite5_ctc_encoder.h"

#include <ggml.h>

#include <algorithm>
#include <cstdio>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"
#include "core/conformer/granite_layer.h"
#include "core/limits/graph_budget.h"
#include "zelcor.h"

namespace zelcor::granite5_ctc {
namespace {

using granite_conformer::GraniteLayerWeights;

GraniteLayerWeights layer_weights(const Granite5CtcBlockWeights& b) {
  GraniteLayerWeights w;
  w.norm_ff1_w = b.norm_ff1_w, w.norm_ff1_b = b.norm_ff1_b;
  w.ff1_up_w = b.ff1_linear1_w, w.ff1_up_b = b.ff1_linear1_b;
  w.ff1_down_w = b.ff1_linear2_w, w.ff1_down_b = b.ff1_linear2_b;
  w.attn = {b.norm_attn_w,      b.norm_attn_b, b.attn_q_w,  b.attn_kv_w,
            b.attn_rel_pos_emb, b.attn_out_w,  b.attn_out_b};
  w.norm_conv_w = b.norm_conv_w, w.norm_conv_b = b.norm_conv_b;
  w.pw1_w = b.conv_pointwise1_w, w.pw1_b = b.conv_pointwise1_b;
  w.dw_w = b.conv_depthwise_w;
  w.bn_scale = b.bn_scale, w.bn_shift = b.bn_shift;
  w.pw2_w = b.conv_pointwise2_w, w.pw2_b = b.conv_pointwise2_b;
  w.norm_ff2_w = b.norm_ff2_w, w.norm_ff2_b = b.norm_ff2_b;
  w.ff2_up_w = b.ff2_linear1_w, w.ff2_up_b = b.ff2_linear1_b;
  w.ff2_down_w = b.ff2_linear2_w, w.ff2_down_b = b.ff2_linear2_b;
  w.norm_out_w = b.norm_out_w, w.norm_out_b = b.norm_out_b;
  return w;
}

bool halves_after(const Granite5CtcHParams& hp, int layer) {
  return std::find(hp.subsample_layers.begin(), hp.subsample_layers.end(), layer) !=
         hp.subsample_layers.end();
}

// The per-module taps cover the layers up to one past the last halving (layer 0 without halving).
bool taps_layer(const Granite5CtcHParams& hp, int layer) {
  const int last = hp.subsample_layers.empty() ? -1 : hp.subsample_layers.back();
  return layer <= last + 1;
}

ggml_tensor* input(ggml_context* ctx, ggml_type type, int64_t ne0, int64_t ne1, int64_t ne2, int64_t ne3,
                   const char* format, size_t index) {
  char name[64];
  std::snprintf(name, sizeof(name), format, index);
  return graph_input(ctx, type, ne0, ne1, ne2, ne3, name);
}

}  // namespace

size_t granite5_ctc_encoder_nodes(const Granite5CtcHParams& hp) {
  return stack_graph_nodes(16384, hp.n_layers);
}

size_t granite5_ctc_encoder_context_bytes(const Granite5CtcHParams& hp) {
  return stack_context_bytes(size_t{16} << 20, hp.n_layers);
}

void Granite5CtcGraph::add_named(const char* name, ggml_tensor* tensor) {
  debug_tap(tensor, name);
  debug.emplace_back(name, tensor);
}

Granite5CtcGraph build_granite5_ctc_encoder(ggml_context* ctx, const Granite5CtcWeights& w,
                                            const Granite5CtcHParams& hp, int64_t T,
                                            const std::vector<int64_t>& lengths) {
  Granite5CtcGraph g;
  const granite_conformer::BlockPlan plan =
      granite_conformer::plan_block_geometry(hp.n_layers, hp.context_size, hp.subsample_layers, T, lengths);
  if (plan.collapsed_at >= 0) {
    log_printf(
        ZELCOR_LOG_ERROR,
        "granite5_ctc encoder: audio too short — the sequence collapses to 0 frames at subsampling block "
        "%d (T_enc=%d)",
        plan.collapsed_at, static_cast<int>(T));
    return g;
  }
  const int64_t c = hp.context_size;
  const int64_t b = std::max<int64_t>(1, static_cast<int64_t>(lengths.size()));
  g.batch = b;
  g.t_enc = plan.t_enc;
  g.lengths = plan.lengths;
  g.layer_geometry = plan.layer_geometry;

  g.mel_in = graph_input(ctx, GGML_TYPE_F32, hp.input_dim, T, b, 1, "mel.in");
  g.pos_rows = graph_input(ctx, GGML_TYPE_I32, 2 * c - 1, 1, 1, 1, "enc.pos_rows");
  for (const granite_conformer::BlockGeometry& blocks : plan.geometries) {
    const size_t index = g.geometries.size();
    Granite5CtcGeometry geo;
    geo.blocks = blocks;
    geo.pad_mask = input(ctx, GGML_TYPE_F32, c, c, 1, blocks.n_blocks * b, "enc.pad_mask.%zu", index);
    if (blocks.needs_zero_pad(c))
      geo.zero_pad = input(ctx, GGML_TYPE_F32, hp.hidden, blocks.n_blocks * c - blocks.t, b, 1,
                           "enc.zero_pad.%zu", index);
    if (blocks.needs_frame_mask())
      geo.frame_mask = input(ctx, GGML_TYPE_F32, 1, blocks.t, b, 1, "enc.frame_mask.%zu", index);
    g.geometries.push_back(geo);
  }

  ggml_tensor* x = linear(ctx, g.mel_in, w.input_linear_w, w.input_linear_b);
  if (g.geometries[0].frame_mask != nullptr) x = ggml_mul(ctx, x, g.geometries[0].frame_mask);
  g.add_named("enc.input_linear.out", x);

  const granite_conformer::GraniteLayerDims dims{hp.n_heads, hp.head_dim, hp.context_size,
                                                 hp.conv_kernel_size};
  char name[64];
  for (int l = 0; l < hp.n_layers; ++l) {
    const Granite5CtcGeometry& geo = g.geometries[static_cast<size_t>(g.layer_geometry[l])];
    granite_conformer::GraniteBlockInputs in;
    in.t = geo.blocks.t;
    in.n_blocks = geo.blocks.n_blocks;
    in.pad_mask = geo.pad_mask;
    in.zero_pad = geo.zero_pad;
    in.frame_mask = geo.frame_mask;
    in.pos_rows = g.pos_rows;
    const granite_conformer::GraniteLayerOutput o = granite_conformer::build_granite_layer(
        ctx, x, layer_weights(w.blocks[l]), dims, in, halves_after(hp, l));
    if (o.out == nullptr) return Granite5CtcGraph{};
    if (taps_layer(hp, l)) {
      const std::pair<const char*, ggml_tensor*> taps[] = {{"post_ff1", o.post_ff1},
                                                           {"post_attn", o.post_attn},
                                                           {"post_conv", o.post_conv},
                                                           {"post_ff2", o.post_ff2}};
      for (const auto& [module, tensor] : taps) {
        std::snprintf(name, sizeof(name), "enc.block.%d.%s", l, module);
        g.add_named(name, tensor);
      }
    }
    x = o.out;
    std::snprintf(name, sizeof(name), "enc.block.%d.out", l);
    g.add_named(name, x);
    if (l + 1 == hp.self_cond_layer) {
      const granite_conformer::SelfConditioning s = granite_conformer::build_self_conditioning(
          ctx, x, w.ctc_proj_w, w.ctc_proj_b, w.ctc_bypass_w, w.ctc_bypass_b);
      g.add_named("enc.ctc.mid_logits", s.mid_logits);
      g.add_named("enc.ctc.mid_injection", s.injection);
      x = s.out;
    }
  }

  g.out = set_tensor_name(x, "enc.out");
  ggml_set_output(g.out);
  g.logits = set_tensor_name(linear(ctx, x, w.ctc_proj_w, w.ctc_proj_b), "enc.ctc_logits");
  ggml_set_output(g.logits);
  g.graph = ggml_new_graph_custom(ctx, granite5_ctc_encoder_nodes(hp), false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "granite5_ctc encoder: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(g.graph, g.logits);
  ggml_build_forward_expand(g.graph, g.out);
  return g;
}

}  // namespace zelcor::granite5_ctc
