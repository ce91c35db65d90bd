#pragma once

#include <vector>

#include <ggml.h>

#include "models/granite_speech5_ctc/granite5_ctc_hparams.h"

namespace zelcor::granite5_ctc {

// One conformer block's tensors in file order; bn_scale and bn_shift are folded at load.
struct Granite5CtcBlockWeights {
  ggml_tensor *norm_ff1_w = nullptr, *norm_ff1_b = nullptr;
  ggml_tensor *ff1_linear1_w = nullptr, *ff1_linear1_b = nullptr;
  ggml_tensor *ff1_linear2_w = nullptr, *ff1_linear2_b = nullptr;
  ggml_tensor *norm_attn_w = nullptr, *norm_attn_b = nullptr;
  ggml_tensor* attn_q_w = nullptr;
  ggml_tensor* attn_kv_w = nullptr;
  ggml_tensor *attn_out_w = nullptr, *attn_out_b = nullptr;
  ggml_tensor* attn_rel_pos_emb = nullptr;  // [head_dim, 2 max_pos_emb + 1]
  ggml_tensor *norm_conv_w = nullptr, *norm_conv_b = nullptr;
  ggml_tensor *conv_pointwise1_w = nullptr, *conv_pointwise1_b = nullptr;
  ggml_tensor* conv_depthwise_w = nullptr;
  ggml_tensor *bn_w = nullptr, *bn_b = nullptr, *bn_mean = nullptr, *bn_var = nullptr;
  ggml_tensor *conv_pointwise2_w = nullptr, *conv_pointwise2_b = nullptr;
  ggml_tensor *bn_scale = nullptr, *bn_shift = nullptr;
  ggml_tensor *norm_ff2_w = nullptr, *norm_ff2_b = nullptr;
  ggml_tensor *ff2_linear1_w = nullptr, *ff2_linear1_b = nullptr;
  ggml_tensor *ff2_linear2_w = nullptr, *ff2_linear2_b = nullptr;
  ggml_tensor *norm_out_w = nullptr, *norm_out_b = nullptr;
};

struct Granite5CtcWeights {
  ggml_tensor *input_linear_w = nullptr, *input_linear_b = nullptr;
  ggml_tensor *ctc_proj_w = nullptr, *ctc_proj_b = nullptr;
  ggml_tensor *ctc_bypass_w = nullptr, *ctc_bypass_b = nullptr;
  std::vector<Granite5CtcBlockWeights> blocks;
  ggml_tensor* mel_filterbank = nullptr;
  ggml_tensor* window = nullptr;
};

// Binds and checks every tensor (names, types, shapes) in file order: 0, 1 for a null context, or 4
// at the first refusal (logged).
int bind_granite5_ctc_weights(ggml_context* ctx, const Granite5CtcHParams& hp, Granite5CtcWeights& w);

}  // namespace zelcor::granite5_ctc
