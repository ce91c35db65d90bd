#include "models/granite_speech/granite_speech_encoder.h"
#include "core/limits/graph_budget.h"

#include <algorithm>
#include <cstdio>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"
#include "core/conformer/granite_geometry.h"
#include "zelcor.h"

namespace zelcor::granite {
namespace {

bool listed(const std::vector<int32_t>& layers, int32_t value) {
  return std::find(layers.begin(), layers.end(), value) != layers.end();
}

}  // namespace

EncoderInputTables encoder_input_tables(const GraniteHparams& hp, int64_t t) {
  return {granite_conformer::block_pos_rows(hp.enc_context_size, hp.enc_max_pos_emb),
          granite_conformer::block_pad_mask(hp.enc_context_size, t, {})};
}

GraniteEncoderGraph build_encoder_graph(ggml_context* ctx, const GraniteWeights& w, const GraniteHparams& hp,
                                        int64_t t) {
  GraniteEncoderGraph g;
  if (ctx == nullptr || t < 1) {
    log_printf(ZELCOR_LOG_ERROR, "granite encoder: invalid arg (T=%lld)", static_cast<long long>(t));
    return g;
  }
  const int64_t c = hp.enc_context_size;
  g.t = t;
  g.n_blocks = (t + c - 1) / c;
  g.last_block_len = t - c * (g.n_blocks - 1);
  g.mel_in = graph_input(ctx, GGML_TYPE_F32, hp.enc_input_dim, t, 1, 1, "enc.mel_in");
  g.pos_rows = graph_input(ctx, GGML_TYPE_I32, 2 * c - 1, 1, 1, 1, "enc.pos_rows");
  g.block_mask = graph_input(ctx, GGML_TYPE_F32, c, c, 1, g.n_blocks, "enc.last_block_mask");
  if (g.n_blocks * c > t)
    g.zero_pad = graph_input(ctx, GGML_TYPE_F32, hp.enc_hidden, g.n_blocks * c - t, 1, 1, "enc.zero_pad");

  ggml_tensor* x = linear(ctx, g.mel_in, w.input_linear_w, w.input_linear_b);
  g.taps.emplace_back("enc.input_linear.out", debug_tap(x, "enc.input_linear.out"));
  const granite_conformer::GraniteLayerDims dims{hp.enc_n_heads, hp.enc_head_dim, hp.enc_context_size,
                                                 hp.enc_conv_kernel};
  granite_conformer::GraniteBlockInputs in;
  in.t = t;
  in.n_blocks = g.n_blocks;
  in.pad_mask = g.block_mask;
  in.zero_pad = g.zero_pad;
  in.pos_rows = g.pos_rows;
  std::vector<ggml_tensor*> kept;
  char name[64];
  for (int l = 0; l < hp.enc_n_layers; ++l) {
    const granite_conformer::GraniteLayerOutput o = granite_conformer::build_granite_layer(
        ctx, x, w.enc_layers[static_cast<size_t>(l)].conformer, dims, in, false);
    if (o.out == nullptr) return GraniteEncoderGraph{};
    x = o.out;
    if (listed(hp.cat_hidden_layers, l + 1)) kept.push_back(x);
    if (l + 1 == hp.enc_n_layers / 2)
      x = granite_conformer::build_self_conditioning(ctx, x, w.ctc_proj_w, w.ctc_proj_b, w.ctc_bypass_w,
                                                     w.ctc_bypass_b)
              .out;
    if (l == 0 || l == hp.enc_n_layers / 2 || l == hp.enc_n_layers - 1) {
      std::snprintf(name, sizeof(name), "enc.block.%d.out", l);
      // A layer met twice (0 and n_layers / 2 of a one-layer encoder) keeps one tap.
      if (g.taps.back().second != x) g.taps.emplace_back(name, debug_tap(x, name));
    }
  }
  ggml_tensor* out = nullptr;
  for (ggml_tensor* k : kept) out = out == nullptr ? k : ggml_concat(ctx, out, k, 0);
  out = out == nullptr ? x : ggml_concat(ctx, out, x, 0);
  g.out = set_tensor_name(out, "enc.out");
  ggml_set_output(g.out);
  g.graph = ggml_new_graph_custom(ctx, stack_graph_nodes(0, hp.enc_n_layers), false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "granite encoder: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(g.graph, g.out);
  for (const auto& tap : g.taps) ggml_build_forward_expand(g.graph, tap.second);
  return g;
}

void fill_encoder_inputs(const GraniteEncoderGraph& g, const GraniteHparams& hp,
                         const std::vector<float>& mel) {
  const EncoderInputTables tables = encoder_input_tables(hp, g.t);
  ggml_backend_tensor_set(g.mel_in, mel.data(), 0, ggml_nbytes(g.mel_in));
  ggml_backend_tensor_set(g.pos_rows, tables.pos_rows.data(), 0, ggml_nbytes(g.pos_rows));
  ggml_backend_tensor_set(g.block_mask, tables.block_mask.data(), 0, ggml_nbytes(g.block_mask));
  if (g.zero_pad != nullptr) {
    const std::vector<float> zeros(static_cast<size_t>(ggml_nelements(g.zero_pad)), 0.0f);
    ggml_backend_tensor_set(g.zero_pad, zeros.data(), 0, ggml_nbytes(g.zero_pad));
  }
}

}  // namespace zelcor::granite
