#pragma once

#include <cstdint>
#include <string>

#include "core/frontend/mel_frontend_keys.h"
#include "models/gigaam/decode/gigaam_decode.h"

struct gguf_context;

namespace zelcor::gigaam {

// The hyperparameters of a GigaAM file. Several keys are read and type-checked but do not change
// the computation (subsampling factor, positional length, joint activation, most front-end keys).
struct GigaamHParams : MelFrontendKeys {
  int32_t head_kind = kGigaamHeadRnnt;  // or kGigaamHeadCtc

  int32_t n_layers = 0;
  int32_t d_model = 0;
  int32_t n_heads = 0;
  int32_t d_ff = 0;
  int32_t conv_kernel = 0;
  int32_t subsampling_factor = 0;
  int32_t subs_kernel_size = 0;
  int32_t pos_emb_max_len = 0;
  int32_t feat_in = 0;
  std::string self_attention_model;
  std::string conv_norm_type;

  int32_t pred_hidden = 0;
  int32_t pred_n_layers = 0;
  int32_t pred_vocab = 0;
  int32_t joint_hidden = 0;
  int32_t joint_num_classes = 0;
  std::string joint_activation;

  int32_t head_feat_in = 0;
  int32_t head_num_classes = 0;

  bool center = false;
  std::string mel_norm;
  float log_clamp_min = 1e-9f;
  float log_clamp_max = 1e9f;
};

// Reads and checks the GigaAM keys: 0, or 4 with the reason logged. Besides the key checks it
// refuses sizes that the graph or the front end cannot work with (zero or out-of-range
// dimensions, a window longer than the FFT, subsampling input width other than the mel count).
int read_gigaam_hparams(const gguf_context* ctx, GigaamHParams& hp);

}  // namespace zelcor::gigaam
