#include "models/canary_qwen/canary_qwen_encoder.h"
#include "core/limits/graph_budget.h"

#include <cstdio>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"
#include "core/blocks/conv_subsampling.h"
#include "core/blocks/graph_helpers.h"
#include "core/conformer/fastconformer_encoder.h"
#include "zelcor.h"

namespace zelcor::canary_qwen {
namespace {

ggml_tensor* tap(ggml_tensor* t, const char* name) {
  set_tensor_name(t, name);
  return debug_mark_output(t);
}

ggml_tensor* block_tap(ggml_tensor* t, size_t index) {
  char name[64];
  std::snprintf(name, sizeof(name), "enc.block.%zu.out", index);
  return tap(t, name);
}

FastConformerOptions encoder_options(const CanaryQwenHparams& hp, bool flash, const char* backend_name) {
  FastConformerOptions o;
  o.name = "canary_qwen";
  o.num_mels = kNumMels;
  o.layer.d_model = hp.enc_d_model;
  o.layer.n_heads = hp.enc_n_heads;
  o.layer.conv_kernel = hp.conv_kernel;
  o.layer.flash_kv_type = GGML_TYPE_COUNT;
  o.layer.use_flash = flash;
  o.layer.direct_pointwise = use_direct_pointwise_conv(backend_name);
  o.layer.direct_depthwise = env_switch("ZELCOR_CONV_DIRECT_DW", "ZELCOR_CONV_NO_DIRECT_DW", true);
  set_backend_layouts(o, backend_name);
  return o;
}

}  // namespace

CanaryQwenEncoderGraph build_encoder_graph(ggml_context* ctx, const CanaryQwenWeights& w, const CanaryQwenHparams& hp,
                                           int32_t n_mel_frames, bool flash, const char* backend_name) {
  const FastConformerOptions options = encoder_options(hp, flash, backend_name != nullptr ? backend_name : "");
  CanaryQwenEncoderGraph g;
  if (ctx == nullptr || n_mel_frames <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "canary_qwen encoder: invalid arg (ctx=%p, n_mel_frames=%d)",
               static_cast<void*>(ctx), n_mel_frames);
    return g;
  }
  if (hp.subsampling_factor != kSubsamplingFactor || hp.num_mels != kNumMels) {
    log_printf(ZELCOR_LOG_ERROR, "canary_qwen encoder: unsupported geometry subsampling_factor=%d num_mels=%d",
               hp.subsampling_factor, hp.num_mels);
    return g;
  }
  ggml_tensor* mel = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, n_mel_frames, kNumMels);
  ggml_set_name(mel, "mel.in");
  ggml_set_input(mel);
  ggml_tensor* sub = conv_subsampling(ctx, w.pre_encode, mel, options.subsampling, "enc.pre_encode", "canary_qwen",
                                      nullptr);
  if (sub == nullptr) return g;
  g.mel_in = mel;
  g.pre_encode = debug_mark_output(sub);  // named "enc.pre_encode.out" by the subsampling
  ggml_tensor* x = ggml_reshape_2d(ctx, sub, sub->ne[0], sub->ne[1]);

  if (!w.enc_blocks.empty()) {
    FastConformerGraph layers;
    x = build_fastconformer_layers(ctx, w, x, options, layers);
    if (x == nullptr) return CanaryQwenEncoderGraph{};
    g.pos_emb = layers.pos_emb;
    g.block_first = block_tap(layers.layers.front(), 0);
    const size_t mid = static_cast<size_t>(hp.enc_n_layers / 2), last = layers.layers.size() - 1;
    for (size_t i = 1; i < layers.layers.size(); ++i) {
      if (i == mid) g.block_mid = block_tap(layers.layers[i], i);
      if (i == last) g.block_last = block_tap(layers.layers[i], i);
    }
  }
  g.final = tap(ggml_cont(ctx, ggml_transpose(ctx, x)), "enc.final");
  g.output = tap(linear(ctx, x, w.proj_w, w.proj_b), "perception.proj.out");
  ggml_set_output(g.output);

  g.graph = ggml_new_graph_custom(ctx, stack_graph_nodes(0, hp.enc_n_layers), false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "canary_qwen encoder: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(g.graph, g.output);
  ggml_build_forward_expand(g.graph, g.final);
  return g;
}

std::vector<float> relative_position_table(int32_t d_model, int32_t frames) {
  return rel_pos_table(2 * frames - 1, frames - 1, d_model);
}

}  // namespace zelcor::canary_qwen
