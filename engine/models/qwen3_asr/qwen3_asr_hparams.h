#pragma once

#include <cstdint>
#include <string>

#include "core/frontend/mel_frontend_config.h"
#include "core/frontend/mel_frontend_keys.h"
#include "core/lm/decoder_block.h"
#include "core/lm/decoder_weights.h"
#include "core/model/model.h"

struct gguf_context;

namespace zelcor::qwen3_asr {

// Prompt and output tokens kept out of the audio's share of the context.
inline constexpr uint32_t kPromptReserve = 48;
inline constexpr uint32_t kOutputReserve = 256;
// Mel frames per audio token: three stride-2 convolutions.
inline constexpr int32_t kMelFramesPerToken = 8;

// The hyperparameters of a Qwen3-ASR file. max_source_positions, n_window_infer, conv_chunksize,
// dither, mel_norm, center, chunk_length, n_samples and nb_max_frames are read and kept but steer
// nothing: the encoder attends over the whole utterance.
struct QwenAsrHparams {
  int32_t enc_n_layers = 0;
  int32_t enc_d_model = 0;  // D
  int32_t enc_n_heads = 0;
  int32_t enc_ffn_dim = 0;
  int32_t enc_num_mel_bins = 0;
  int32_t enc_downsample_hidden = 0;  // C, the stem's channels
  int32_t enc_output_dim = 0;         // O, the projector's width
  int32_t enc_max_source_positions = 0;
  int32_t enc_n_window = 0;  // a chunk holds 2 n_window mel frames
  int32_t enc_n_window_infer = 0;
  int32_t enc_conv_chunksize = 0;
  std::string enc_activation;

  int32_t dec_n_layers = 0;
  int32_t dec_hidden = 0;  // H
  int32_t dec_intermediate = 0;
  int32_t dec_n_heads = 0;
  int32_t dec_n_kv_heads = 0;
  int32_t dec_head_dim = 0;
  std::string dec_hidden_act;
  float dec_rms_norm_eps = 0.0f;
  float dec_rope_theta = 0.0f;
  int32_t dec_mrope_section_t = 0;
  int32_t dec_mrope_section_h = 0;
  int32_t dec_mrope_section_w = 0;
  bool dec_mrope_interleaved = true;
  int32_t dec_max_position_embeddings = 0;
  bool dec_tie_word_embeddings = true;
  int32_t dec_vocab_size = 0;

  int32_t audio_token_id = 0;
  int32_t audio_start_token_id = 0;
  int32_t audio_end_token_id = 0;

  int32_t bos_id = -1;  // from the tokenizer
  int32_t eos_id = -1;
  int32_t n_pieces = 0;

  MelFrontendKeys frontend;
  std::string pad_mode;
  std::string mel_norm;
  bool center = true;
  int32_t chunk_length = 0;
  int32_t n_samples = 0;
  int32_t nb_max_frames = 0;
};

// Reads every key in file order: 0, or 4 with the readers' message at the first missing or mistyped
// key.
int read_hparams(const gguf_context* ctx, QwenAsrHparams& hp);

// The checks the graphs rely on, in order: positive encoder sizes, the encoder's head split,
// positive decoder sizes, the decoder's head grouping, an even decoder head, SiLU decoder, GELU
// encoder, mel front end, tied head, multi-section rotary sections that cover half a head,
// interleaved sections, and a projector as wide as the decoder. 0, or 4 with the message logged.
int validate_hparams(const QwenAsrHparams& hp);

// The sizes n_window gives that no tensor bounds, within what the file's tensors imply (tensor_bytes):
// a padded chunk's first stem activations and its attention scores. 0, or 4 naming the key. Checked
// once the weights are bound, so that a width a tensor shapes is reported by its tensor first.
int check_run_sizes(const QwenAsrHparams& hp, int64_t tensor_bytes);

// The front end gives the encoder's mel bins: 0, or 4 naming both keys. Checked once the weights are
// bound, so that a bin count no tensor matches is reported by its tensor first.
int check_frontend_feeds_encoder(const QwenAsrHparams& hp);

// The longest audio whose tokens fit the context next to the prompt and output reserves; 0 when
// the sizes leave no room.
int64_t max_audio_ms(const QwenAsrHparams& hp);

// The context sizing block, absent when the position limit, hop or sample rate is not positive.
ContextSizing context_sizing(const QwenAsrHparams& hp);

// The mel front end from the file's sizes and names, with the global-normalisation ceiling 1.5.
MelFrontendConfig frontend_config(const QwenAsrHparams& hp);

DecoderShape decoder_shape(const QwenAsrHparams& hp);
CausalLmHparams decoder_hparams(const QwenAsrHparams& hp);

}  // namespace zelcor::qwen3_asr
