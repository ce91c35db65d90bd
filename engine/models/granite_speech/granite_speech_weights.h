#pragma once

#include <vector>

#include "core/conformer/granite_layer.h"
#include "core/lm/decoder_weights.h"
#include "models/granite_speech/granite_speech_hparams.h"

struct ggml_context;
struct ggml_tensor;

namespace zelcor::granite {

// One conformer layer: the weights the layer builder reads (its pointwise kernels bound as
// matrices, bn_scale and bn_shift folded at load) and the file's batch-norm statistics.
struct GraniteEncoderLayer {
  granite_conformer::GraniteLayerWeights conformer;
  ggml_tensor *bn_w = nullptr, *bn_b = nullptr, *bn_mean = nullptr, *bn_var = nullptr;
};

// One post-norm query-former layer: self-attention over the window's queries, cross-attention into
// the window's encoder frames, a GELU feed-forward.
struct GraniteProjectorLayer {
  ggml_tensor *self_q_w = nullptr, *self_q_b = nullptr, *self_k_w = nullptr, *self_k_b = nullptr;
  ggml_tensor *self_v_w = nullptr, *self_v_b = nullptr, *self_out_w = nullptr, *self_out_b = nullptr;
  ggml_tensor *norm_self_w = nullptr, *norm_self_b = nullptr;
  ggml_tensor *cross_q_w = nullptr, *cross_q_b = nullptr, *cross_k_w = nullptr, *cross_k_b = nullptr;
  ggml_tensor *cross_v_w = nullptr, *cross_v_b = nullptr, *cross_out_w = nullptr, *cross_out_b = nullptr;
  ggml_tensor *norm_cross_w = nullptr, *norm_cross_b = nullptr;
  ggml_tensor *ffn_up_w = nullptr, *ffn_up_b = nullptr, *ffn_down_w = nullptr, *ffn_down_b = nullptr;
  ggml_tensor *norm_ffn_w = nullptr, *norm_ffn_b = nullptr;
};

struct GraniteWeights {
  ggml_tensor *input_linear_w = nullptr, *input_linear_b = nullptr;
  ggml_tensor *ctc_proj_w = nullptr, *ctc_proj_b = nullptr;
  ggml_tensor *ctc_bypass_w = nullptr, *ctc_bypass_b = nullptr;
  std::vector<GraniteEncoderLayer> enc_layers;
  ggml_tensor* query = nullptr;  // [P, 3, 1]
  ggml_tensor *proj_linear_w = nullptr, *proj_linear_b = nullptr;
  ggml_tensor *final_norm_w = nullptr, *final_norm_b = nullptr;  // normalises the queries
  std::vector<GraniteProjectorLayer> proj_layers;
  DecoderWeights dec;  // the output head only with an untied head
};

// Binds and checks every tensor (names, types, shapes) in file order: 0, or 4 at the first refusal
// (logged).
int bind_tensors(ggml_context* ctx, const GraniteHparams& hp, GraniteWeights& w);

}  // namespace zelcor::granite
