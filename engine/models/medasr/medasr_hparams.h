#pragma once

#include <cstdint>
#include <string>

struct gguf_context;

namespace zelcor::medasr {

// The hyperparameters of a MedASR file. n_kv_heads, head_dim, hidden_act, batch_norm_momentum and the
// front end's type, window, normalize, pad_mode and mel_norm are read and type-checked but change
// nothing: heads are hidden / n_heads wide with square projections, the feed-forward activation is
// SiLU, batch norms fold with a fixed epsilon and the front end's settings are fixed.
struct MedAsrHParams {
  int32_t n_layers = 0;
  int32_t hidden = 0;
  int32_t n_heads = 0;
  int32_t n_kv_heads = 0;
  int32_t head_dim = 0;
  int32_t intermediate = 0;
  std::string hidden_act;
  int32_t conv_kernel = 0;
  float conv_residual_w0 = 1.0f;
  float conv_residual_w1 = 1.0f;
  float ff_residual_w0 = 1.0f;
  float ff_residual_w1 = 1.0f;
  float layer_norm_eps = 1e-5f;
  int32_t max_pos_emb = 0;
  float batch_norm_momentum = 0.0f;
  float rope_theta = 10000.0f;
  std::string rope_type;
  int32_t num_mel_bins = 0;
  int32_t sub_kernel = 0;
  int32_t sub_stride = 0;
  int32_t sub_channels = 0;
  int32_t sub_n_layers = 0;

  int32_t vocab_size = 0;
  int32_t blank_id = 0;

  std::string frontend_type;
  int32_t sample_rate = 0;
  int32_t num_mels = 0;
  int32_t n_fft = 0;
  int32_t win_length = 0;
  int32_t hop_length = 0;
  std::string window;
  std::string normalize;
  std::string pad_mode;
  std::string mel_norm;
  float log_clamp_min = 0.0f;
  float mel_lower_hz = 0.0f;
  float mel_upper_hz = 0.0f;
};

// Reads every key, validating the encoder's shape before the CTC and front-end keys: 0, 1 for a null
// context, or 4 with the reason logged. Besides the checks of the subsampling and rotary settings it
// refuses what the graph cannot be built from: a mel width the first dense layer does not take
// (num_mel_bins != num_mels), an odd head width, and kernels below 1.
int read_medasr_hparams(const gguf_context* ctx, MedAsrHParams& hp);

// Milliseconds per encoder frame: hop_length x sub_stride^sub_n_layers x 1000 / sample_rate (the
// factor 4 when either is not positive); 0 when hop_length or sample_rate is not positive.
int64_t medasr_frame_ms(const MedAsrHParams& hp);

// The audio the rotary positions were trained for: medasr_frame_ms x max_pos_emb, 0 when either is not
// positive.
int64_t medasr_max_audio_ms(const MedAsrHParams& hp);

// Encoder frames of `mel_frames` mel frames: two unpadded convolutions of sub_kernel and sub_stride.
int32_t medasr_encoder_frames(const MedAsrHParams& hp, int32_t mel_frames);

}  // namespace zelcor::medasr
