#include "models/cohere/cohere_encoder.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"
#include "core/blocks/conformer_layer.h"
#include "core/blocks/conv_subsampling.h"
#include "core/blocks/graph_helpers.h"
#include "zelcor.h"

namespace zelcor::cohere {
namespace {

ggml_tensor* tap(ggml_tensor* t, const char* name) {
  set_tensor_name(t, name);
  return debug_mark_output(t);
}

bool gpu_like(const char* backend_name) {
  return std::strstr(backend_name, "Vulkan") != nullptr || std::strstr(backend_name, "CUDA") != nullptr;
}

// The block's weights as the layer builder takes them: pointwise kernels as [D, 2D] and [D, D].
ConformerWeights layer_weights(ggml_context* ctx, const CohereEncoderBlock& b, int64_t d) {
  ConformerWeights w = b.layer;
  w.pw1_w = ggml_reshape_2d(ctx, b.layer.pw1_w, d, 2 * d);
  w.pw2_w = ggml_reshape_2d(ctx, b.layer.pw2_w, d, d);
  return w;
}

}  // namespace

int32_t cohere_encoder_frames(int32_t n_mel_frames) { return (n_mel_frames + 7) / 8; }

size_t cohere_encoder_context_bytes() {
  return kCohereEncoderNodes * ggml_tensor_overhead() + ggml_graph_overhead_custom(kCohereEncoderNodes, false);
}

CohereEncoderGraph build_cohere_encoder(ggml_context* ctx, const CohereWeights& w, const CohereHParams& hp,
                                        int32_t n_mel_frames, const CohereEncoderOptions& o) {
  CohereEncoderGraph g;
  const char* backend_name = o.backend_name != nullptr ? o.backend_name : "";
  const bool direct_dw = env_switch("ZELCOR_CONV_DIRECT_DW", "ZELCOR_CONV_NO_DIRECT_DW", gpu_like(backend_name));
  const bool direct_pw = use_direct_pointwise_conv(backend_name);
  if (ctx == nullptr || n_mel_frames <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "cohere encoder: invalid arg (ctx=%p, n_mel_frames=%d)", static_cast<void*>(ctx),
               n_mel_frames);
    return g;
  }
  if (hp.subsampling_factor != kSubsamplingFactor || hp.num_mels != kNumMels) {
    log_printf(ZELCOR_LOG_ERROR,
               "cohere encoder: unsupported geometry subsampling_factor=%d num_mels=%d (only 8/128 implemented)",
               hp.subsampling_factor, hp.num_mels);
    return g;
  }
  ggml_tensor* mel = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, n_mel_frames, kNumMels);
  ggml_set_name(mel, "mel.in");
  ggml_set_input(mel);

  SubsamplingOptions so;
  so.direct_depthwise = direct_dw;
  ggml_tensor* x = conv_subsampling(ctx, w.pre_encode, mel, so, "enc.pre_encode", "cohere", nullptr);
  if (x == nullptr) return g;
  x = ggml_reshape_2d(ctx, x, x->ne[0], x->ne[1]);
  const int32_t frames = static_cast<int32_t>(x->ne[1]);
  ggml_tensor* pre_encode = tap(ggml_cont(ctx, x), "enc.pre_encode.out");
  x = pre_encode;

  ggml_tensor* pos_emb = nullptr;
  const int32_t n_blocks = hp.enc_n_layers;
  const int32_t mid = n_blocks / 2 - 1;
  if (n_blocks > 0) {
    pos_emb = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, hp.enc_d_model, 2 * frames - 1);
    ggml_set_name(pos_emb, "pos_emb.in");
    ggml_set_input(pos_emb);
    ConformerOptions co;
    co.d_model = hp.enc_d_model;
    co.n_heads = hp.enc_n_heads;
    co.conv_kernel = hp.conv_kernel;
    co.use_flash = o.flash;
    co.flash_kv_type = o.flash_kv_type;
    co.direct_pointwise = direct_pw;
    co.direct_depthwise = direct_dw;
    char name[64];
    for (int32_t i = 0; i < n_blocks; ++i) {
      const ConformerWeights lw = layer_weights(ctx, w.enc_blocks[static_cast<size_t>(i)], hp.enc_d_model);
      x = conformer_layer(ctx, x, pos_emb, lw, co, nullptr);
      if (x == nullptr) return g;
      if (i != 0 && i != mid && i != n_blocks - 1) continue;
      std::snprintf(name, sizeof(name), "enc.block.%d.out", i);
      tap(x, name);
      if (i == 0) g.block0_out = x;
      if (i == mid) g.mid_out = x;
      if (i == n_blocks - 1) g.last_out = x;
    }
  }
  ggml_tensor* final = tap(ggml_cont(ctx, x), "enc.final");
  ggml_tensor* out = set_tensor_name(linear(ctx, final, w.enc_dec_proj_w, w.enc_dec_proj_b), "enc_dec_proj.out");
  ggml_set_output(out);
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, kCohereEncoderNodes, false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "cohere encoder: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(graph, out);
  g.mel_in = mel;
  g.pos_emb = pos_emb;
  g.pre_encode = pre_encode;
  g.final = final;
  g.out = out;
  g.graph = graph;
  g.frames = frames;
  return g;
}

std::vector<float> cohere_rel_pos_table(int32_t T, int32_t d) {
  const int32_t rows = 2 * T - 1;
  std::vector<float> table(static_cast<size_t>(rows > 0 ? rows : 0) * static_cast<size_t>(d), 0.0f);
  const float log_base = std::log(10000.0f);
  for (int32_t k = 0; k < rows; ++k) {
    const float p = static_cast<float>(T - 1 - k);
    float* row = table.data() + static_cast<size_t>(k) * static_cast<size_t>(d);
    for (int32_t i = 0; i < d / 2; ++i) {
      const float wi = std::exp(-log_base * static_cast<float>(2 * i) / static_cast<float>(d));
      row[2 * i] = std::sin(p * wi);
      row[2 * i + 1] = std::cos(p * wi);
    }
  }
  return table;
}

}  // namespace zelcor::cohere
