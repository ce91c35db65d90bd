#pragma once

#include <cstdint>
#include <string>

#include "core/frontend/kaldi_fbank_keys.h"
#include "core/sanm/sanm_stack.h"

struct gguf_context;

namespace zelcor::sensevoice {

// Rows of the query embedding table; the event and emotion rows are fixed.
inline constexpr int32_t kQueryRows = 16;
inline constexpr int32_t kEventRow = 1;
inline constexpr int32_t kEmotionRow = 2;

// Rows of the query table that select the language and the text normalisation.
struct SenseVoiceQueryIds {
  int32_t lang_auto = 0;
  int32_t lang_zh = 0;
  int32_t lang_en = 0;
  int32_t lang_yue = 0;
  int32_t lang_ja = 0;
  int32_t lang_ko = 0;
  int32_t lang_nospeech = 0;
  int32_t withitn = 0;
  int32_t woitn = 0;
};

// The hyperparameters of a SenseVoice file. sanm_shift, normalize_before and the front end's n_fft,
// dither and snip_edges are read and type-checked but change nothing: the memory block is always
// centred and every layer normalises before its sub-layers.
struct SenseVoiceHParams {
  sanm::SanmStackDims encoder;
  int32_t sanm_shift = 0;
  std::string attention_type;
  bool normalize_before = true;
  int32_t vocab_size = 0;  // the tokenizer's token count, set after load
  KaldiFbankKeys frontend;
  SenseVoiceQueryIds query;
};

// Reads every key, then validates: 0, or 4 with the reason logged. Besides the encoder and front-end
// checks it refuses query ids that address no row of the query table.
int read_sensevoice_hparams(const gguf_context* ctx, SenseVoiceHParams& hp);

}  // namespace zelcor::sensevoice
