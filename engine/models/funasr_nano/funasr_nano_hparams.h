#pragma once

#include <cstdint>
#include <string>

#include "core/frontend/kaldi_fbank.h"
#include "core/frontend/kaldi_fbank_keys.h"
#include "core/lm/decoder_block.h"
#include "core/lm/decoder_weights.h"
#include "core/model/model.h"
#include "core/sanm/sanm_stack.h"

struct gguf_context;

namespace zelcor::funasr_nano {

// Prompt and output tokens kept out of the audio's share of the context.
inline constexpr uint32_t kPromptReserve = 48;
inline constexpr uint32_t kOutputReserve = 256;

// The hyperparameters of a FunASR Nano file. sanm_shift, normalize_before, downsample_rate,
// use_low_frame_rate and the front end's n_fft, dither and snip_edges are read and type-checked but
// change nothing: the memory block is centred, every block normalises first, the adaptor keeps the
// frame count and every one of its rows becomes one audio embedding of the decoder.
struct FunAsrNanoHparams {
  sanm::SanmStackDims encoder;
  int32_t sanm_shift = 0;
  std::string attention_type;
  bool normalize_before = true;

  int32_t adaptor_n_blocks = 0;
  int32_t adaptor_encoder_dim = 0;
  int32_t adaptor_llm_dim = 0;
  int32_t adaptor_pre_ffn_dim = 0;
  int32_t adaptor_block_ffn_dim = 0;
  int32_t adaptor_n_heads = 0;
  int32_t adaptor_d_head = 0;
  float adaptor_layer_norm_eps = 0.0f;
  std::string adaptor_activation;
  int32_t adaptor_downsample_rate = 0;
  bool use_low_frame_rate = true;

  int32_t dec_n_layers = 0;
  int32_t dec_hidden = 0;
  int32_t dec_intermediate = 0;
  int32_t dec_n_heads = 0;
  int32_t dec_n_kv_heads = 0;
  int32_t dec_head_dim = 0;
  int32_t dec_vocab_size = 0;
  int32_t dec_max_position_embeddings = 0;
  float dec_rms_norm_eps = 0.0f;
  float dec_rope_theta = 0.0f;
  bool dec_tie_word_embeddings = true;
  std::string dec_activation;

  int32_t bos_id = -1;  // from the tokenizer
  int32_t eos_id = -1;
  int32_t n_pieces = 0;

  KaldiFbankKeys frontend;
  bool apply_cmvn = false;
};

// Reads every key in file order, then checks what the graphs rely on: 0, or 4 with the first
// missing or mistyped key or the first refusal logged.
int read_hparams(const gguf_context* ctx, FunAsrNanoHparams& hp);

// The longest audio whose embeddings, one per LFR frame, fit the context next to the prompt and
// output reserves; 0 when the sizes leave no room.
int64_t max_audio_ms(const FunAsrNanoHparams& hp);

// The milliseconds of audio behind one audio embedding: one LFR step.
double ms_per_audio_token(const FunAsrNanoHparams& hp);

// The context sizing block, absent when the position limit, hop, sample rate or LFR step is not positive.
ContextSizing context_sizing(const FunAsrNanoHparams& hp);

// The filterbank of the file: width d_input, samples scaled to 16-bit range when asked, CMVN as the
// file asks (it holds no tables).
KaldiFbankConfig frontend_config(const FunAsrNanoHparams& hp);

DecoderShape decoder_shape(const FunAsrNanoHparams& hp);
CausalLmHparams decoder_hparams(const FunAsrNanoHparams& hp);

}  // namespace zelcor::funasr_nano
