#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/frontend/mel_frontend_config.h"
#include "core/frontend/mel_frontend_keys.h"
#include "core/lm/decoder_block.h"
#include "core/lm/decoder_weights.h"
#include "core/model/model.h"

struct gguf_context;

namespace zelcor::granite {

// Prompt and output tokens kept out of the audio's share of the context.
inline constexpr uint32_t kPromptReserve = 64;
inline constexpr uint32_t kOutputReserve = 256;
// The context a run keeps free of audio when it sizes the keyword budget and the longest audio.
inline constexpr int32_t kContextReserve = 320;
// The learned queries of the projector, tiled over a window's tokens.
inline constexpr int32_t kStoredQueries = 3;

// The hyperparameters of a Granite speech file. cross_attn_frequency, the projector's max_pos_emb,
// audio_token_id, dither and center are read and kept but steer nothing.
struct GraniteHparams {
  std::string variant;  // the file's stt.variant, empty when absent
  int32_t enc_n_layers = 0;
  int32_t enc_hidden = 0;  // E
  int32_t enc_n_heads = 0;
  int32_t enc_head_dim = 0;
  int32_t enc_input_dim = 0;   // a stacked pair of mel frames
  int32_t enc_output_dim = 0;  // the mid-layer CTC classes
  int32_t enc_ff_mult = 0;
  int32_t enc_conv_kernel = 0;
  int32_t enc_conv_expansion = 0;
  int32_t enc_max_pos_emb = 0;
  int32_t enc_context_size = 0;  // attention block length
  // 1-based layers whose outputs are concatenated in front of the last layer's.
  std::vector<int32_t> cat_hidden_layers;

  int32_t proj_n_layers = 0;
  int32_t proj_hidden = 0;  // P
  int32_t proj_intermediate = 0;
  int32_t proj_n_heads = 0;
  int32_t proj_encoder_hidden = 0;  // S, the encoder output the cross-attention reads
  int32_t proj_cross_attn_frequency = 0;
  std::string proj_hidden_act;
  float proj_layer_norm_eps = 0.0f;
  int32_t proj_max_pos_emb = 0;
  std::string proj_position_embedding_type;

  int32_t dec_n_layers = 0;
  int32_t dec_hidden = 0;  // D
  int32_t dec_intermediate = 0;
  int32_t dec_n_heads = 0;
  int32_t dec_n_kv_heads = 0;
  int32_t dec_head_dim = 0;
  std::string dec_hidden_act;
  float dec_rms_norm_eps = 0.0f;
  float dec_rope_theta = 0.0f;
  int32_t dec_max_position_embeddings = 0;
  bool dec_tie_word_embeddings = false;
  int32_t dec_vocab_size = 0;
  float embedding_multiplier = 0.0f;
  float logits_scaling = 0.0f;
  float attention_multiplier = 0.0f;
  float residual_multiplier = 0.0f;

  int32_t audio_token_id = 0;
  int32_t downsample_rate = 0;  // encoder frames per audio token
  int32_t window_size = 0;      // encoder frames per projector window

  MelFrontendKeys frontend;
  std::string pad_mode;
  std::string mel_norm;
  bool center = true;

  int32_t bos_id = -1;  // from the tokenizer
  int32_t eos_id = -1;
  int32_t pad_id = -1;
  int32_t n_pieces = 0;
};

// Reads every key in file order, then checks what the graphs rely on: 0, or 4 with the reader's or
// the check's message logged. Besides the sizes and names, the checks refuse a stacked frame that is
// not two mel frames wide, an even convolution kernel, a concatenation entry outside 1 .. n_layers - 1
// and windows whose token count is not a positive multiple of the three stored queries.
int read_hparams(const gguf_context* ctx, GraniteHparams& hp);

// Audio tokens per projector window: window_size / downsample_rate, 0 without a rate.
int32_t tokens_per_window(const GraniteHparams& hp);

// The longest audio whose tokens leave kContextReserve positions of the decoder's context, in ms
// (0 when the sizes do not allow any).
int64_t max_audio_ms(const GraniteHparams& hp);

// The model's context sizing block (absent when the sizes do not allow one).
ContextSizing context_sizing(const GraniteHparams& hp);

MelFrontendConfig frontend_config(const GraniteHparams& hp);
DecoderShape decoder_shape(const GraniteHparams& hp);
// The decoder's hyperparameters with Granite's four multipliers (the logits divided by their scaling).
CausalLmHparams decoder_hparams(const GraniteHparams& hp);

}  // namespace zelcor::granite
