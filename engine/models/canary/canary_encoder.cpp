#include "models/canary/canary_encoder.h"

#include <cstdio>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"
#include "core/blocks/graph_helpers.h"
#include "core/conformer/fastconformer_encoder.h"
#include "core/limits/graph_budget.h"
#include "zelcor.h"

namespace zelcor::canary {
namespace {

constexpr size_t kEncoderContextBytes = size_t{8} << 20;

ggml_tensor* tap(ggml_tensor* t, const char* name) {
  set_tensor_name(t, name);
  return debug_mark_output(t);
}

}  // namespace

size_t canary_encoder_nodes(const CanaryHParams& hp) {
  return stack_graph_nodes(0, hp.enc_n_layers);
}

size_t canary_encoder_context_bytes(const CanaryHParams& hp) {
  return stack_context_bytes(kEncoderContextBytes, hp.enc_n_layers);
}

CanaryEncoderGraph build_canary_encoder(ggml_context* ctx, const CanaryWeights& w, const CanaryHParams& hp,
                                        int32_t n_mel_frames, const CanaryEncoderOptions& o) {
  CanaryEncoderGraph g;
  if (ctx != nullptr && n_mel_frames > 0 &&
      (hp.subsampling_factor != kSubsamplingFactor || hp.num_mels != kNumMels)) {
    log_printf(
        ZELCOR_LOG_ERROR,
        "canary encoder: unsupported geometry subsampling_factor=%d num_mels=%d (only 8/128 implemented)",
        hp.subsampling_factor, hp.num_mels);
    return g;
  }
  const char* backend_name = o.backend_name != nullptr ? o.backend_name : "";
  FastConformerOptions fo;
  fo.name = "canary";
  fo.num_mels = kNumMels;
  fo.subsampling.direct_depthwise = env_switch("ZELCOR_CONV_DIRECT_DW", "ZELCOR_CONV_NO_DIRECT_DW", true);
  fo.layer.d_model = hp.enc_d_model;
  fo.layer.n_heads = hp.enc_n_heads;
  fo.layer.conv_kernel = hp.conv_kernel;
  fo.layer.use_flash = o.flash;
  fo.layer.flash_kv_type = o.flash_kv_type;
  fo.layer.direct_pointwise = use_direct_pointwise_conv(backend_name);
  fo.layer.direct_depthwise = false;
  set_backend_layouts(fo, backend_name);
  const FastConformerGraph enc = build_fastconformer_encoder(ctx, w, n_mel_frames, fo);
  if (enc.final == nullptr) return g;

  const auto n_blocks = static_cast<int32_t>(enc.layers.size());
  char name[64];
  for (int32_t i = 0; i < n_blocks; ++i) {
    if (i != 0 && i != n_blocks / 2 && i != n_blocks - 1) continue;
    std::snprintf(name, sizeof(name), "enc.block.%d.out", i);
    g.blocks.emplace_back(i, tap(enc.layers[static_cast<size_t>(i)], name));
  }
  ggml_tensor* native = enc.final;
  ggml_tensor* out = native;
  if (hp.encoder_decoder_proj) {
    tap(native, "enc.native");
    out = linear(ctx, native, w.enc_proj_w, w.enc_proj_b);
  }
  set_tensor_name(out, "enc.final");
  ggml_set_output(out);
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, canary_encoder_nodes(hp), false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "canary encoder: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(graph, out);
  g.mel_in = enc.mel_in;
  g.pos_emb = enc.pos_emb;
  g.pre_encode = enc.pre_encode;
  g.native = native;
  g.final = out;
  g.graph = graph;
  g.frames = enc.frames;
  return g;
}

}  // namespace zelcor::canary
