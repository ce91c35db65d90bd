#include "models/cohere/cohere_encoder.h"

#include <cstdio>
#include <cstring>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"
#include "core/blocks/graph_helpers.h"
#include "core/conformer/fastconformer_encoder.h"
#include "core/limits/graph_budget.h"
#include "zelcor.h"

namespace zelcor::cohere {
namespace {

constexpr size_t kEncoderContextBytes = size_t{8} << 20;

ggml_tensor* tap(ggml_tensor* t, const char* name) {
  set_tensor_name(t, name);
  return debug_mark_output(t);
}

bool gpu_like(const char* backend_name) {
  return std::strstr(backend_name, "Vulkan") != nullptr || std::strstr(backend_name, "CUDA") != nullptr;
}

}  // namespace

int32_t cohere_encoder_frames(int32_t n_mel_frames) { return (n_mel_frames + 7) / 8; }

size_t cohere_encoder_nodes(const CohereHParams& hp) {
  return stack_graph_nodes(0, hp.enc_n_layers);
}

size_t cohere_encoder_context_bytes(const CohereHParams& hp) {
  return stack_context_bytes(kEncoderContextBytes, hp.enc_n_layers);
}

CohereEncoderGraph build_cohere_encoder(ggml_context* ctx, const CohereWeights& w, const CohereHParams& hp,
                                        int32_t n_mel_frames, const CohereEncoderOptions& o) {
  CohereEncoderGraph g;
  const char* backend_name = o.backend_name != nullptr ? o.backend_name : "";
  const bool direct_dw = env_switch("ZELCOR_CONV_DIRECT_DW", "ZELCOR_CONV_NO_DIRECT_DW", gpu_like(backend_name));
  if (ctx != nullptr && n_mel_frames > 0 &&
      (hp.subsampling_factor != kSubsamplingFactor || hp.num_mels != kNumMels)) {
    log_printf(ZELCOR_LOG_ERROR,
               "cohere encoder: unsupported geometry subsampling_factor=%d num_mels=%d (only 8/128 implemented)",
               hp.subsampling_factor, hp.num_mels);
    return g;
  }
  FastConformerOptions fo;
  fo.name = "cohere";
  fo.num_mels = kNumMels;
  fo.subsampling.direct_depthwise = direct_dw;
  fo.layer.d_model = hp.enc_d_model;
  fo.layer.n_heads = hp.enc_n_heads;
  fo.layer.conv_kernel = hp.conv_kernel;
  fo.layer.use_flash = o.flash;
  fo.layer.flash_kv_type = o.flash_kv_type;
  fo.layer.direct_pointwise = use_direct_pointwise_conv(backend_name);
  fo.layer.direct_depthwise = direct_dw;
  set_backend_layouts(fo, backend_name);
  const FastConformerGraph enc = build_fastconformer_encoder(ctx, w, n_mel_frames, fo);
  if (enc.final == nullptr) return g;

  // Block 0, the middle block n_layers / 2 - 1 and the last block are named and dumped.
  const int32_t n_blocks = static_cast<int32_t>(enc.layers.size());
  const int32_t mid = n_blocks / 2 - 1;
  char name[64];
  for (int32_t i = 0; i < n_blocks; ++i) {
    if (i != 0 && i != mid && i != n_blocks - 1) continue;
    ggml_tensor* x = enc.layers[static_cast<size_t>(i)];
    std::snprintf(name, sizeof(name), "enc.block.%d.out", i);
    tap(x, name);
    if (i == 0) g.block0_out = x;
    if (i == mid) g.mid_out = x;
    if (i == n_blocks - 1) g.last_out = x;
  }
  ggml_tensor* out =
      set_tensor_name(linear(ctx, enc.final, w.enc_dec_proj_w, w.enc_dec_proj_b), "enc_dec_proj.out");
  ggml_set_output(out);
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, cohere_encoder_nodes(hp), false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "cohere encoder: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(graph, out);
  g.mel_in = enc.mel_in;
  g.pos_emb = enc.pos_emb;
  g.pre_encode = enc.pre_encode;
  g.final = enc.final;
  g.out = out;
  g.graph = graph;
  g.frames = enc.frames;
  return g;
}

std::vector<float> cohere_rel_pos_table(int32_t T, int32_t d) { return rel_pos_table(2 * T - 1, T - 1, d); }

}  // namespace zelcor::cohere
