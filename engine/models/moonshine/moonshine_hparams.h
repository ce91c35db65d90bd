#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct gguf_context;

namespace zelcor::moonshine {

// The hyperparameters of a Moonshine file. Both n_kv_heads, bos and pad ids and the three
// capability flags are read and type-checked but change nothing.
struct MoonshineHParams {
  int32_t enc_n_layers = 0;
  int32_t enc_d_model = 0;
  int32_t enc_n_heads = 0;
  int32_t enc_n_kv_heads = 0;
  int32_t enc_ffn_dim = 0;
  std::string enc_activation;

  int32_t dec_n_layers = 0;
  int32_t dec_d_model = 0;
  int32_t dec_n_heads = 0;
  int32_t dec_n_kv_heads = 0;
  int32_t dec_ffn_dim = 0;
  int32_t max_position_embeddings = 0;
  int32_t vocab_size = 0;
  std::string dec_activation;
  bool tie_word_embeddings = true;

  int32_t bos_token_id = -1;
  int32_t eos_token_id = -1;
  int32_t pad_token_id = -1;
  int32_t decoder_start_token_id = -1;

  float partial_rotary_factor = 0.9f;
  float rope_theta = 10000.0f;
  bool attention_bias = false;
  int32_t pad_head_dim_to_multiple_of = 0;  // 0: no padding

  std::vector<int32_t> stem_channels;
  std::vector<int32_t> stem_kernel_sizes;
  std::vector<int32_t> stem_strides;
  int32_t groupnorm_num_groups = 1;
  float groupnorm_eps = 1e-5f;

  std::string frontend_type;
  int32_t sample_rate = 0;
  bool lang_detect = false;
  bool translate = false;
  bool timestamps = false;
};

// Reads every key in order, stopping at the first missing or mistyped one, then validates: 0, 1
// without a context, or 4 with the refusal logged.
int read_moonshine_hparams(const gguf_context* ctx, MoonshineHParams& hp);

// The checks of read_moonshine_hparams: 0, or 4 with the first refusal logged.
int validate_moonshine_hparams(const MoonshineHParams& hp);

// Longest audio the decoder's positions cover: 250 ms per position.
int64_t moonshine_max_audio_ms(const MoonshineHParams& hp);

// Encoder frames of `n_samples` raw samples through the three unpadded stem convolutions; 0 when a
// stage's input is shorter than its kernel.
int32_t moonshine_encoder_frames(const MoonshineHParams& hp, int64_t n_samples);

// Head widths of the encoder and the decoder (d / H), the rotated part of a head and the width a head
// attends at on a backend of `device_kind` (attention_head_width).
int32_t moonshine_head_dim(const MoonshineHParams& hp, int32_t n_heads);
int32_t moonshine_rope_dims(const MoonshineHParams& hp, int32_t head_dim);
int32_t moonshine_attention_head_dim(const MoonshineHParams& hp, int32_t head_dim, int32_t device_kind);

}  // namespace zelcor::moonshine
