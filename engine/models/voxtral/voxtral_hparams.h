#pragma once

#include <cstdint>
#include <string>

#include "core/frontend/mel_frontend_keys.h"

struct gguf_context;

namespace zelcor::voxtral {

// The hyperparameters of a Voxtral file: the audio encoder, the projector, the decoder and the mel
// front end (stt.frontend.*, from MelFrontendKeys). dither, center and mel_norm are read and
// type-checked but change nothing.
struct VoxtralHparams : MelFrontendKeys {
  int32_t enc_n_layers = 0;
  int32_t enc_d_model = 0;
  int32_t enc_n_heads = 0;
  int32_t enc_head_dim = 0;
  int32_t enc_ffn_dim = 0;
  int32_t num_mel_bins = 0;
  int32_t max_source_positions = 0;
  std::string enc_activation;

  int32_t downsample_factor = 0;
  int32_t proj_input_dim = 0;
  std::string proj_hidden_act;

  int32_t dec_n_layers = 0;
  int32_t hidden_size = 0;
  int32_t intermediate_size = 0;
  int32_t dec_n_heads = 0;
  int32_t dec_n_kv_heads = 0;
  int32_t dec_head_dim = 0;
  std::string dec_hidden_act;
  float rms_norm_eps = 0.0f;
  float rope_theta = 0.0f;
  int32_t max_position_embeddings = 0;
  bool tie_word_embeddings = false;  // the output matrix is required whatever it says
  int32_t vocab_size = 0;
  int32_t audio_token_id = 0;

  // From the tokenizer, after the keys.
  int32_t bos_id = -1;
  int32_t eos_id = -1;
  int32_t n_vocab = 0;

  std::string pad_mode = "reflect";
  std::string mel_norm = "slaney";
  bool center = true;
  int32_t chunk_length = 0;   // seconds per chunk; 0: 30
  int32_t n_samples = 0;      // samples per chunk; 0: chunk_length x sample_rate
  int32_t nb_max_frames = 0;  // mel frames per chunk; 0: samples per chunk / hop_length
};

// Reads every key in file order, then checks the values: 0, or 4 with the reader's message or the
// first failed check logged.
int read_hparams(const gguf_context* ctx, VoxtralHparams& hp);

// The longest audio the decoder's context holds, in ms, into `out`: 0 when the file does not give the
// chunk's frame count or leaves no room beyond the 464 positions the prompt and output need. 0, or 4
// when the chunk's samples pass kMaxWindowSamples or the value passes what int64 holds (a rate of a
// few Hz under a long context).
int max_audio_ms(const VoxtralHparams& hp, int64_t& out);

// How the audio is cut into chunks for the encoder.
struct ChunkGeometry {
  int64_t samples = 0;           // samples per chunk
  int64_t frames = 0;            // mel frames per chunk
  int32_t tokens_per_chunk = 0;  // audio embeddings per chunk
};

// The chunk geometry of checked hyperparameters with a positive sample rate and hop length.
ChunkGeometry chunk_geometry(const VoxtralHparams& hp);

// Refuses a front end the encoder cannot take: a mel count other than the encoder's, a chunk of
// other than 2 x max_source_positions frames, or one of more samples than a run can count. 0, or 4
// with the reason logged.
int check_encoder_input(const VoxtralHparams& hp);

}  // namespace zelcor::voxtral
