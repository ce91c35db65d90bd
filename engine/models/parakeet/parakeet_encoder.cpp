#include "models/parakeet/parakeet_encoder.h"

#include <string>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"
#include "core/blocks/graph_helpers.h"
#include "core/limits/graph_budget.h"
#include "zelcor.h"

namespace zelcor::parakeet {

constexpr size_t kEncoderGraphNodes = 8192;
constexpr size_t kEncoderContextBytes = size_t{4} << 20;

ggml_type flash_kv_type(int32_t kv_type) {
  if (kv_type == 1) return GGML_TYPE_F32;
  if (kv_type == 2) return GGML_TYPE_F16;
  return GGML_TYPE_COUNT;
}

SpeakerMaskInputs declare_speaker_masks(ggml_context* ctx, const std::vector<SpeakerKernelWeights>& kernels,
                                        int64_t frames, const char* prefix) {
  SpeakerMaskInputs m;
  const auto declare = [&](const char* name) {
    ggml_tensor* t = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 1, frames);
    ggml_set_name(t, (std::string(prefix) + name).c_str());
    ggml_set_input(t);
    return t;
  };
  for (const SpeakerKernelWeights& k : kernels) {
    if (k.layer != 0) continue;
    if (!k.background && m.speaker == nullptr) m.speaker = declare("spk_mask.in");
    if (k.background && m.background == nullptr) m.background = declare("bg_mask.in");
  }
  return m;
}

ggml_tensor* apply_speaker_kernels(ggml_context* ctx, const std::vector<SpeakerKernelWeights>& kernels,
                                   ggml_tensor* x, const SpeakerMaskInputs& masks) {
  for (const SpeakerKernelWeights& k : kernels) {
    if (k.layer != 0) continue;
    ggml_tensor* mask = k.background ? masks.background : masks.speaker;
    ggml_tensor* h = nullptr;
    if (mask != nullptr) {
      h = ggml_relu(ctx, linear(ctx, ggml_mul(ctx, x, mask), k.w0, k.b0));
    } else {
      h = k.background ? ggml_relu(ctx, k.b0) : ggml_relu(ctx, linear(ctx, x, k.w0, k.b0));
    }
    x = ggml_add(ctx, x, linear(ctx, h, k.w3, k.b3));
  }
  return set_tensor_name(x, "enc.pre_encode.spk_injected");
}

ggml_tensor* apply_prompt(ggml_context* ctx, const ParakeetWeights& w, const ParakeetHParams& hp, ggml_tensor* x,
                          ParakeetEncoderGraph& g, const char* caller) {
  const int64_t frames = x->ne[1], batch = x->ne[2];
  g.prompt_one_hot = ggml_new_tensor_3d(ctx, GGML_TYPE_F32, hp.num_prompts, frames, batch);
  if (g.prompt_one_hot == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: failed to allocate prompt.one_hot.in tensor", caller);
    return nullptr;
  }
  ggml_set_name(g.prompt_one_hot, "prompt.one_hot.in");
  ggml_set_input(g.prompt_one_hot);
  ggml_tensor* h = ggml_concat(ctx, x, g.prompt_one_hot, 0);
  h = ggml_relu(ctx, linear(ctx, h, w.prompt_w0, w.prompt_b0));
  h = linear(ctx, h, w.prompt_w2, w.prompt_b2);
  ggml_tensor* out = set_tensor_name(ggml_cont(ctx, h), "enc.prompted");
  return debug_mark_output(out);
}

FastConformerOptions parakeet_encoder_options(const ParakeetHParams& hp, const EncoderRequest& r) {
  FastConformerOptions o;
  o.name = "parakeet";
  o.num_mels = hp.num_mels;
  o.batch = r.batch;
  o.xscaling = hp.xscaling;
  o.padded_batch = r.lengths_differ;
  o.chunked_mask = hp.att_context_style == AttContextStyle::ChunkedLimited ||
                   (hp.att_context_style == AttContextStyle::ChunkedLimitedWithRc && r.window != nullptr);
  o.subsampling.direct_conv0 = true;
  o.subsampling.direct_depthwise = use_direct_depthwise_conv(!is_metal_backend(r.backend_name));
  o.subsampling.causal = hp.att_context_style == AttContextStyle::ChunkedLimited;
  ConformerOptions& l = o.layer;
  l.d_model = hp.d_model;
  l.n_heads = hp.n_heads;
  l.conv_kernel = hp.conv_kernel;
  // A chunked or padding mask can hide every key of a frame: flash attention gives such a frame zeros where
  // the plain softmax would give NaN, so masked graphs keep it whatever the request says.
  l.use_flash = r.flash || o.chunked_mask || (o.padded_batch && o.batch > 1);
  l.flash_kv_type = flash_kv_type(r.kv_type);
  l.att_context_left = hp.att_context_left;
  l.att_context_right = hp.att_context_right;
  l.conv_context_left = hp.conv_context_left;
  l.conv_context_right = hp.conv_context_right;
  l.conv_layer_norm = hp.conv_norm_type == ConvNormType::LayerNorm;
  l.direct_pointwise = use_direct_pointwise_conv(r.backend_name);
  l.direct_depthwise = use_direct_depthwise_conv(true);
  set_backend_layouts(o, r.backend_name);
  return o;
}

size_t encoder_graph_nodes(const ParakeetHParams& hp) {
  return stack_graph_nodes(kEncoderGraphNodes, hp.n_layers);
}

size_t encoder_context_bytes(const ParakeetHParams& hp) {
  return stack_context_bytes(kEncoderContextBytes, hp.n_layers);
}

ParakeetEncoderGraph build_parakeet_encoder(ggml_context* ctx, const ParakeetWeights& w, const ParakeetHParams& hp,
                                            int32_t n_mel_frames, const EncoderRequest& r) {
  ParakeetEncoderGraph g;
  if (ctx == nullptr || n_mel_frames <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet encoder: invalid arg (ctx=%p, n_mel_frames=%d)", static_cast<void*>(ctx),
               n_mel_frames);
    return g;
  }
  if (hp.subsampling_factor != 8) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet encoder: unsupported subsampling_factor=%d (only 8 implemented)",
               hp.subsampling_factor);
    return g;
  }
  if (hp.num_mels < 1 || hp.num_mels % hp.subsampling_factor != 0) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet encoder: n_mels=%d not divisible by subsampling_factor=%d", hp.num_mels,
               hp.subsampling_factor);
    return g;
  }
  FastConformerOptions o = parakeet_encoder_options(hp, r);
  if (r.window != nullptr) {
    const int32_t frames = fastconformer_frames(n_mel_frames, o.subsampling.causal);
    o.conv_valid_mask = r.window->valid >= 0 && r.window->valid < frames;
  }
  const bool selects = r.selected > 0 && r.batch <= 1;
  if (!w.speaker_kernels.empty() || selects) {
    o.before_layers = [&](ggml_context* c, ggml_tensor* x) {
      if (selects) {
        g.keep = ggml_new_tensor_1d(c, GGML_TYPE_I32, r.selected);
        ggml_set_name(g.keep, "mt_keep.in");
        ggml_set_input(g.keep);
        x = set_tensor_name(ggml_get_rows(c, x, g.keep), "enc.pre_encode.mt_gathered");
      }
      if (w.speaker_kernels.empty()) return x;
      if (r.supervised) g.masks = declare_speaker_masks(c, w.speaker_kernels, x->ne[1], "");
      return apply_speaker_kernels(c, w.speaker_kernels, x, g.masks);
    };
  }
  g.enc = build_fastconformer_encoder(ctx, w, n_mel_frames, o);
  if (g.enc.final == nullptr) return ParakeetEncoderGraph{};
  g.frames = selects ? r.selected : g.enc.frames;
  const size_t n_layers = g.enc.layers.size();
  if (n_layers > 0) {
    for (size_t i : {n_layers / 2, n_layers - 1}) {
      const std::string name = "enc.block." + std::to_string(i) + ".out";
      debug_mark_output(set_tensor_name(g.enc.layers[i], name.c_str()));
    }
  }
  g.out = g.enc.final;
  if (hp.num_prompts > 0) {
    ggml_tensor* x = r.batch > 1 ? g.enc.final : ggml_reshape_3d(ctx, g.enc.final, g.enc.final->ne[0], g.enc.final->ne[1], 1);
    g.prompted = apply_prompt(ctx, w, hp, x, g, "parakeet encoder");
    if (g.prompted == nullptr) return ParakeetEncoderGraph{};
    g.out = g.prompted;
  }
  ggml_set_output(g.enc.final);
  ggml_set_output(g.out);
  g.graph = ggml_new_graph_custom(ctx, encoder_graph_nodes(hp), false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet encoder: ggml_new_graph_custom failed");
    return ParakeetEncoderGraph{};
  }
  if (g.prompted != nullptr) ggml_build_forward_expand(g.graph, g.enc.final);
  ggml_build_forward_expand(g.graph, g.out);
  return g;
}

}  // namespace zelcor::parakeet
