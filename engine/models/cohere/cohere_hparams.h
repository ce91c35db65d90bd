#pragma once

#include <cstdint>
#include <string>

#include "core/frontend/mel_frontend_keys.h"

struct gguf_context;

namespace zelcor::cohere {

// The encoder geometry the graph implements.
inline constexpr int32_t kSubsamplingFactor = 8;
inline constexpr int32_t kNumMels = 128;

// The hyperparameters of a Cohere file. use_bias, decoder_start_token_id, tied_weights and dither
// are read and type-checked but change nothing.
struct CohereHParams : MelFrontendKeys {
  int32_t enc_n_layers = 0;
  int32_t enc_d_model = 0;
  int32_t enc_n_heads = 0;
  int32_t enc_d_ff = 0;
  int32_t conv_kernel = 0;
  int32_t subsampling_factor = 0;
  int32_t subsampling_channels = 0;
  int32_t pos_emb_max_len = 0;  // 0: no length limit
  bool use_bias = true;

  int32_t dec_n_layers = 0;
  int32_t dec_hidden = 0;
  int32_t dec_n_heads = 0;
  int32_t dec_inner = 0;
  int32_t max_seq_len = 0;
  std::string activation;
  int32_t decoder_start_token_id = 0;
  bool log_softmax = true;
  bool tied_weights = true;

  std::string pad_mode = "reflect";
};

// Reads every key, then checks the values: 0, or 4 with the first refusal logged.
int read_cohere_hparams(const gguf_context* ctx, CohereHParams& hp);

// The checks of read_cohere_hparams, in order, ending with the encoder geometry (subsampling by 8
// over 128 mel bands) that the graph implements: 0, or 4 with the message logged.
int validate_cohere_hparams(const CohereHParams& hp);

// Longest audio the positional table covers, in ms; 0 when a factor is not positive.
uint64_t cohere_max_audio_ms(const CohereHParams& hp);

// Duration of one encoder frame in ms; 0 unless max_seq_len, the subsampling, the hop and the rate
// are all positive.
double cohere_frame_ms(const CohereHParams& hp);

}  // namespace zelcor::cohere
