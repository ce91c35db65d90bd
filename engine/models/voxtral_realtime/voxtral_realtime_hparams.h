#pragma once

#include <cstdint>
#include <string>

#include "core/frontend/mel_frontend_config.h"
#include "core/frontend/mel_frontend_keys.h"
#include "core/lm/decoder_block.h"
#include "core/lm/decoder_weights.h"

struct gguf_context;

namespace zelcor::voxtral_realtime {

// The pad id of a file without stt.voxtral_realtime.streaming_pad_token_id.
inline constexpr int32_t kDefaultStreamingPadId = 32;

// The hyperparameters of a Voxtral realtime file: the causal audio encoder, the projector, the
// decoder, its time conditioning and the mel front end (stt.frontend.*, from MelFrontendKeys).
// dither, mel_norm, center and the time embedding's theta are read and type-checked but change
// nothing.
struct VoxtralRealtimeHparams : MelFrontendKeys {
  int32_t enc_n_layers = 0;
  int32_t enc_d_model = 0;
  int32_t enc_n_heads = 0;
  int32_t enc_n_kv_heads = 0;
  int32_t enc_head_dim = 0;
  int32_t enc_ffn_dim = 0;
  int32_t num_mel_bins = 0;
  int32_t enc_max_position_embeddings = 0;
  int32_t enc_sliding_window = 0;
  float enc_rope_theta = 0.0f;
  float enc_rms_norm_eps = 0.0f;
  std::string enc_hidden_act;

  int32_t downsample_factor = 0;  // encoder frames per audio token
  int32_t proj_input_dim = 0;
  std::string proj_hidden_act;
  int32_t audio_length_per_tok = 0;  // mel frames per audio token

  int32_t dec_n_layers = 0;
  int32_t hidden_size = 0;
  int32_t intermediate_size = 0;
  int32_t dec_n_heads = 0;
  int32_t dec_n_kv_heads = 0;
  int32_t dec_head_dim = 0;
  std::string dec_hidden_act;
  float dec_rms_norm_eps = 0.0f;
  float dec_rope_theta = 0.0f;
  int32_t dec_sliding_window = 0;  // the stream's decoder window and smallest cache
  int32_t dec_max_position_embeddings = 0;
  bool tie_word_embeddings = true;
  int32_t vocab_size = 0;

  int32_t default_num_delay_tokens = 0;
  float time_embed_theta = 0.0f;
  int32_t time_embed_dim = 0;
  int32_t ada_hidden = 0;

  int32_t streaming_pad_id = kDefaultStreamingPadId;

  float global_log_mel_max = 0.0f;
  std::string pad_mode = "reflect";
  std::string mel_norm = "slaney";
  bool center = true;
};

// Reads every key in file order, then checks the values: 0, or 4 with the reader's message or the
// first failed check logged.
int read_hparams(const gguf_context* ctx, VoxtralRealtimeHparams& hp);

// The front end of the file's keys: global normalisation under global_log_mel_max.
MelFrontendConfig frontend_config(const VoxtralRealtimeHparams& hp);

DecoderShape decoder_shape(const VoxtralRealtimeHparams& hp);
CausalLmHparams decoder_hparams(const VoxtralRealtimeHparams& hp);

// Samples of audio per audio token.
int64_t samples_per_token(const VoxtralRealtimeHparams& hp);

// Encoder frames of `mel_frames` mel frames (the stride-2 stem): (T - 2) / 2 + 1, 0 below 2 frames.
int32_t encoder_frames(int32_t mel_frames);

// Audio tokens of `mel_frames` mel frames: whole groups of downsample_factor encoder frames.
int32_t audio_tokens(const VoxtralRealtimeHparams& hp, int32_t mel_frames);

}  // namespace zelcor::voxtral_realtime
