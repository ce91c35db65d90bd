#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct gguf_context;

namespace zelcor::moonshine_streaming {

// The hyperparameters of a "moonshine_streaming" file. Both n_kv_heads, frame_ms, the bos and pad
// ids and the four capability flags are read and type-checked but change nothing.
struct MoonshineStreamingHParams {
  int32_t enc_n_layers = 0;
  int32_t enc_d_model = 0;
  int32_t enc_n_heads = 0;
  int32_t enc_n_kv_heads = 0;
  int32_t enc_head_dim = 0;
  int32_t enc_ffn_dim = 0;
  std::string enc_activation;
  float frame_ms = 0.0f;
  int32_t frame_len = 0;  // raw samples per input frame
  // Two per encoder layer: layer l's left window at 2l, its right window at 2l + 1.
  std::vector<int32_t> sliding_windows;

  int32_t dec_n_layers = 0;
  int32_t dec_d_model = 0;
  int32_t dec_n_heads = 0;
  int32_t dec_n_kv_heads = 0;
  int32_t dec_head_dim = 0;
  int32_t dec_ffn_dim = 0;
  std::string dec_activation;
  int32_t vocab_size = 0;
  int32_t max_position_embeddings = 0;  // decoder positions, and rows of the adapter's position table
  bool tie_word_embeddings = false;

  int32_t bos_token_id = -1;
  int32_t eos_token_id = -1;
  int32_t pad_token_id = -1;
  int32_t decoder_start_token_id = -1;

  float partial_rotary_factor = 0.8f;
  float rope_theta = 10000.0f;
  bool attention_bias = false;
  int32_t pad_head_dim_to_multiple_of = 0;  // 0: no padding
  float cmvn_eps = 1e-6f;
  int32_t encoder_hidden_size = 0;
  bool adapter_has_proj = false;

  std::string frontend_type;
  int32_t sample_rate = 0;
  bool lang_detect = false;
  bool translate = false;
  bool timestamps = false;
  bool streaming = true;
};

// Reads every key in order, stopping at the first missing or mistyped one, then validates: 0, 1
// without a context, or 4 with the refusal logged.
int read_hparams(const gguf_context* ctx, MoonshineStreamingHParams& hp);

// The checks of read_hparams: 0, or 4 with the first refusal logged. Every sliding window lies in
// 1 ... max_position_embeddings, and the start and end ids inside the vocabulary.
int validate_hparams(const MoonshineStreamingHParams& hp);

// Raw samples per encoder frame: the two stride-2 convolutions make four input frames one.
int64_t samples_per_encoder_frame(const MoonshineStreamingHParams& hp);

// Longest audio the adapter's position table covers: max_position_embeddings encoder frames at
// 16 kHz, in milliseconds.
int64_t max_audio_ms(const MoonshineStreamingHParams& hp);

// Frame counts of an encoder input of N samples: T input frames, T1 after the first convolution,
// T_enc after the second. All 0 unless N is a positive multiple of frame_len.
struct EncoderFrames {
  int32_t T = 0;
  int32_t T1 = 0;
  int32_t T_enc = 0;
};
EncoderFrames encoder_frames(const MoonshineStreamingHParams& hp, int64_t n_samples);

int32_t left_window(const MoonshineStreamingHParams& hp, int32_t layer);
int32_t right_window(const MoonshineStreamingHParams& hp, int32_t layer);

// Rotated values of each decoder head: trunc(partial_rotary_factor x head_dim), rounded down to even.
int32_t decoder_rope_dims(const MoonshineStreamingHParams& hp);

// The width a head of `head_dim` values is padded to for attention.
int32_t attention_head_dim(const MoonshineStreamingHParams& hp, int32_t head_dim);

}  // namespace zelcor::moonshine_streaming
