#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/frontend/mel_frontend_keys.h"

struct gguf_context;

namespace zelcor::moss {

// The hyperparameters of a MOSS file: the audio encoder, the frame-merging adaptor, the decoder, the
// prompt with its time markers, and the mel front end (stt.frontend.*, from MelFrontendKeys).
// dither, mel_norm, center, chunk_length and nb_max_frames are read and type-checked but change
// nothing.
struct MossHparams : MelFrontendKeys {
  int32_t enc_n_layers = 0;
  int32_t enc_d_model = 0;
  int32_t enc_n_heads = 0;
  int32_t enc_ffn_dim = 0;
  int32_t num_mel_bins = 0;
  int32_t max_source_positions = 0;
  std::string enc_activation;

  int32_t adaptor_input_dim = 0;
  int32_t audio_merge_size = 0;  // encoder frames per audio token

  int32_t dec_n_layers = 0;
  int32_t hidden_size = 0;
  int32_t intermediate_size = 0;
  int32_t dec_n_heads = 0;
  int32_t dec_n_kv_heads = 0;
  int32_t dec_head_dim = 0;
  std::string dec_hidden_act;
  float rms_norm_eps = 0.0f;  // also the adaptor's layer norm
  float rope_theta = 0.0f;
  int32_t max_position_embeddings = 0;
  bool tie_word_embeddings = true;
  int32_t vocab_size = 0;

  int32_t audio_token_id = 0;
  float audio_tokens_per_second = 0.0f;
  int32_t time_marker_every_seconds = 0;
  bool enable_time_marker = true;
  std::vector<int32_t> prompt_prefix;  // ids before the audio
  std::vector<int32_t> prompt_suffix;  // ids after the audio: the built-in instruction
  std::vector<int32_t> digit_tokens;   // ids of "0" to "9"
  // The built-in instruction as text with the ids around its encoding; all empty unless the file
  // holds both id lists.
  std::string prompt_instruction;
  std::vector<int32_t> instruction_head;
  std::vector<int32_t> instruction_tail;

  std::string pad_mode = "reflect";
  std::string mel_norm = "slaney";
  bool center = true;
  int32_t chunk_length = 0;
  int32_t n_samples = 0;  // samples per encoder chunk; 0: 30 s
  int32_t nb_max_frames = 0;

  // From the tokenizer, after the keys.
  int32_t bos_id = -1;
  int32_t eos_id = -1;
  int32_t n_vocab = 0;
};

// Reads a required, non-empty INT32 array: 0, or 4 with "moss: missing required KV <key>", "moss: KV
// <key> has wrong type (want i32 array)" or "moss: KV <key> is an empty array".
int read_token_list(const gguf_context* ctx, const char* key, std::vector<int32_t>& out);

// The seconds of an encoder chunk without stt.frontend.n_samples.
inline constexpr int64_t kDefaultChunkSeconds = 30;

// The samples of one encoder chunk: stt.frontend.n_samples, or 30 s.
int64_t chunk_samples(const MossHparams& hp);

// Reads every key in file order, then checks the values: 0, or 4 with the reader's message or the
// first failed check logged. A digit list of other than ten ids is refused before any front-end key
// is read. The instruction with its head and tail ids never fails the load: unless both id lists
// are read, all three are left empty.
int read_hparams(const gguf_context* ctx, MossHparams& hp);

}  // namespace zelcor::moss
