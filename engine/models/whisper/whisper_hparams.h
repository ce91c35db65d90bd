#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct gguf_context;

namespace zelcor::whisper {

// The hyperparameters of a Whisper model. fe_chunk_length and the stt.capability.* keys are read
// and type-checked but change nothing here.
struct WhisperHParams {
  int32_t enc_n_layers = 0;
  int32_t enc_d_model = 0;
  int32_t enc_n_heads = 0;
  int32_t enc_ffn_dim = 0;
  int32_t num_mel_bins = 0;
  int32_t max_source_positions = 0;
  std::string enc_activation;
  int32_t dec_n_layers = 0;
  int32_t dec_d_model = 0;
  int32_t dec_n_heads = 0;
  int32_t dec_ffn_dim = 0;
  int32_t max_target_positions = 0;
  int32_t vocab_size = 0;
  std::string dec_activation;
  bool tie_word_embeddings = true;
  bool scale_embedding = false;
  int32_t decoder_start_token_id = -1;
  int32_t no_timestamps_token_id = -1;
  int32_t sot_token_id = -1;  // decoder_start_token_id when the file has none
  int32_t transcribe_token_id = -1;
  int32_t translate_token_id = -1;
  int32_t prev_sot_token_id = -1;
  std::vector<int32_t> suppress_tokens;
  std::vector<int32_t> begin_suppress_tokens;
  std::string fe_type;
  int32_t fe_num_mels = 0;
  int32_t fe_sample_rate = 0;
  int32_t fe_n_fft = 0;
  int32_t fe_win_length = 0;
  int32_t fe_hop_length = 0;
  std::string fe_window;
  std::string fe_normalize;
  float fe_dither = 0.0f;
  float fe_pre_emphasis = 0.0f;
  float fe_f_min = 0.0f;
  float fe_f_max = 8000.0f;
  std::string fe_pad_mode = "reflect";
  bool fe_center = true;
  std::string fe_mel_norm = "slaney";
  int32_t fe_chunk_length = 0;
  int32_t fe_n_samples = 0;     // samples per window; 0: 480000
  int32_t fe_nb_max_frames = 0; // mel frames per window; 0: 3000
};

// Reads every key of a Whisper file in order, then validates: 0; 1 for a NULL context; 4 at the
// first missing or mistyped key or failed check, with its message logged.
int read_whisper_hparams(const gguf_context* ctx, WhisperHParams& hp);

// The checks of read_whisper_hparams on values already read: 0, or 4 with the message logged.
int validate_whisper_hparams(const WhisperHParams& hp);

}  // namespace zelcor::whisper
