#pragma once

#include <cstdint>
#include <string>

struct gguf_context;

namespace zelcor::canary_qwen {

// The encoder geometry the graph implements.
inline constexpr int32_t kSubsamplingFactor = 8;
inline constexpr int32_t kNumMels = 128;

// Context tokens kept off the audio: the fixed prompt and the generated text.
inline constexpr uint32_t kPromptReserve = 32;
inline constexpr uint32_t kOutputReserve = 256;

// The hyperparameters of a Canary-Qwen file. pos_emb_max_len and tie_word_embeddings are read but
// change nothing: the position table follows the audio and the head is the token embedding.
struct CanaryQwenHparams {
  int32_t enc_n_layers = 0;
  int32_t enc_d_model = 0;
  int32_t enc_n_heads = 0;
  int32_t enc_d_ff = 0;
  int32_t conv_kernel = 0;
  int32_t subsampling_factor = 0;
  int32_t subsampling_channels = 0;
  int32_t pos_emb_max_len = 0;

  int32_t output_dim = 0;  // the projector's width: the decoder's hidden size
  int32_t audio_locator_id = -1;

  int32_t dec_n_layers = 0;
  int32_t hidden_size = 0;
  int32_t intermediate_size = 0;
  int32_t dec_n_heads = 0;
  int32_t n_kv_heads = 0;
  int32_t head_dim = 0;
  int32_t max_position_embeddings = 0;
  int32_t vocab_size = 0;
  float rms_norm_eps = 0.0f;
  float rope_theta = 0.0f;
  bool tie_word_embeddings = true;

  // From the tokenizer.
  int32_t n_pieces = 0;
  int32_t bos_id = -1;
  int32_t eos_id = -1;

  int32_t sample_rate = 0;
  int32_t num_mels = 0;
  int32_t n_fft = 0;
  int32_t win_length = 0;
  int32_t hop_length = 0;
  float pre_emphasis = 0.0f;
  float f_min = 0.0f;
  float f_max = 0.0f;
  std::string pad_mode;
  std::string normalize;
};

// Reads the keys of the file (an absent output_dim means the hidden size) and checks them, in order:
// the decoder's heads, its width, the projector's width, the audio locator, the encoder geometry
// (subsampling 8 over 128 mels), then, with encoder layers, a width the heads divide and an odd
// convolution kernel. 0, or 4 with the reader's message or the refusal logged.
int read_hparams(const gguf_context* ctx, CanaryQwenHparams& hp);

// Longest audio whose tokens fit the context beside the prompt and output reserves, in ms: 0 unless
// max_position_embeddings exceeds the reserves and the subsampling, hop and rate are positive.
uint64_t max_audio_ms(const CanaryQwenHparams& hp);

// Audio per audio token in ms; 0 unless max_position_embeddings, the subsampling, the hop and the
// rate are all positive.
double audio_token_ms(const CanaryQwenHparams& hp);

}  // namespace zelcor::canary_qwen
