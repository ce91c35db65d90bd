#pragma once

#include <cstdint>

#include "models/sensevoice/sensevoice_hparams.h"
#include "zelcor.h"

namespace zelcor::sensevoice {

// The four rows put in front of the audio rows: language, event, emotion, text normalisation.
struct SenseVoiceQuery {
  int32_t language = 0;
  int32_t event = kEventRow;
  int32_t emotion = kEmotionRow;
  int32_t textnorm = 0;
};

// The language row for a requested language: null, "", "auto" and any text other than zh, en, yue, ja,
// ko and nospeech select lang_auto.
int32_t language_query_id(const SenseVoiceHParams& hp, const char* language);

// The rows for a run: the requested language (lang_auto without params), and woitn when itn is 1
// (off), withitn otherwise.
SenseVoiceQuery sensevoice_query(const SenseVoiceHParams& hp, const zelcor_run_params* params);

}  // namespace zelcor::sensevoice
