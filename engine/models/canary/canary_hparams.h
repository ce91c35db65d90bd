#pragma once

#include <cstdint>
#include <string>

#include "core/frontend/mel_frontend_keys.h"

struct gguf_context;

namespace zelcor::canary {

// The encoder geometry the graph implements.
inline constexpr int32_t kSubsamplingFactor = 8;
inline constexpr int32_t kNumMels = 128;

// The hyperparameters of a Canary file. use_bias, pre_ln, learn_positional_encodings and dither
// are read and type-checked but change nothing.
struct CanaryHParams : MelFrontendKeys {
  int32_t enc_n_layers = 0;
  int32_t enc_d_model = 0;
  int32_t enc_n_heads = 0;
  int32_t enc_d_ff = 0;
  int32_t conv_kernel = 0;
  int32_t subsampling_factor = 0;
  int32_t subsampling_channels = 0;
  int32_t pos_emb_max_len = 0;  // 0: no length limit
  bool use_bias = false;

  int32_t dec_n_layers = 0;
  int32_t dec_d_model = 0;
  int32_t dec_n_heads = 0;
  int32_t dec_d_ff = 0;
  int32_t max_position = 0;
  int32_t vocab_size = 0;
  std::string activation;
  bool pre_ln = true;
  bool learn_positional_encodings = false;
  bool encoder_decoder_proj = false;

  std::string prompt_format;
  bool single_sp = false;

  std::string pad_mode = "reflect";
};

// Reads every key of the table (validation is separate): 0, or 4 with the reader's message.
int read_canary_hparams(const gguf_context* ctx, CanaryHParams& hp);

// The checks after reading, in order; then the front-end sizes, the window within the FFT frame,
// the encoder geometry and an encoder width the decoder can take. 0, or 4 with the first refusal
// logged.
int validate_canary_hparams(const CanaryHParams& hp);

// Longest audio the positional table covers, in ms; 0 when a factor is not positive.
uint64_t canary_max_audio_ms(const CanaryHParams& hp);

// Duration of one encoder frame in ms; 0 unless max_position, the subsampling, the hop and the
// rate are all positive.
double canary_frame_ms(const CanaryHParams& hp);

}  // namespace zelcor::canary
