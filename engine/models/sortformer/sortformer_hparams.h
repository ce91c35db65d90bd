#pragma once

#include <cstdint>
#include <string>

#include "core/frontend/mel_frontend_keys.h"
#include "core/conformer/fastconformer_weights.h"
#include "core/frontend/mel_frontend_config.h"

struct gguf_context;

namespace zelcor::sortformer {

// The subsampling the encoder graph implements: three stride-2 stages.
inline constexpr int32_t kSubsamplingFactor = 8;

// The hyperparameters of a Sortformer network. feat_in, conv_norm_type, activation, window and
// dither are read and type-checked but change nothing; the stream values are the defaults of a
// streaming run. Its files hold no front-end type or mel band keys.
struct SortformerHParams : MelFrontendKeys {
  int32_t max_speakers = 0;  // S, the head's output width
  int32_t frame_hop = 0;     // audio samples per output frame

  int32_t enc_n_layers = 0;
  int32_t enc_d_model = 0;  // D
  int32_t enc_n_heads = 0;
  int32_t enc_d_ff = 0;
  int32_t conv_kernel = 0;
  int32_t subsampling_factor = 0;
  int32_t subsampling_channels = 0;
  int32_t feat_in = 0;
  int32_t pos_emb_max_len = 0;
  std::string conv_norm_type;

  int32_t tf_n_layers = 0;
  int32_t tf_d_model = 0;  // H
  int32_t tf_n_heads = 0;
  int32_t tf_d_ff = 0;  // F
  std::string activation;
  bool pre_ln = false;

  int32_t stream_chunk_len = 0;
  int32_t stream_spkcache_len = 0;
  int32_t stream_fifo_len = 0;
  int32_t stream_spkcache_update_period = 0;
};

// Reads every key, then checks the values: 0, or 4 with the first refusal logged.
int read_sortformer_hparams(const gguf_context* ctx, SortformerHParams& hp);

// The checks of read_sortformer_hparams, in order: the transformer's head split, post-LN blocks,
// then the sizes every graph and tensor shape is built from (positive, the encoder's head split,
// subsampling by 8 over a mel count divisible by 8). 0, or 4 with the message logged.
int validate_sortformer_hparams(const SortformerHParams& hp);

// The encoder's tensor sizes, every name beginning with `prefix`.
FastConformerDims sortformer_encoder_dims(const SortformerHParams& hp, const std::string& prefix);

// The mel front end: the file's sizes, pre-emphasis and normalisation, 0 to 8000 Hz, constant
// padding, the symmetric Hann window and ceil(samples / hop) frames.
MelFrontendConfig sortformer_frontend_config(const SortformerHParams& hp);

}  // namespace zelcor::sortformer
