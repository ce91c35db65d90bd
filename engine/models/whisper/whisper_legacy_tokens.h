#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The fixed special-token layout of legacy Whisper files, which carry no token metadata.
namespace zelcor::whisper {

struct LegacySpecialIds {
  bool multilingual = false;
  int32_t eot = 0, sot = 0, translate = 0, transcribe = 0, startoflm = 0, startofprev = 0, nospeech = 0,
          notimestamps = 0, first_timestamp = 0;
};

// From the vocabulary size: 51864 is English-only; 51865 and 51866 are multilingual.
LegacySpecialIds legacy_special_ids(int32_t n_vocab);

// The 100 language codes in token order ("en" ... "su", "yue").
const std::vector<std::string>& legacy_language_codes();

// The suppress list: the base list of the layout, then sot, translate, transcribe, startoflm,
// startofprev and nospeech.
std::vector<int32_t> legacy_suppress_tokens(const LegacySpecialIds& ids);

// The variant name from the layer counts and mel bands, ".en" appended for English-only files.
std::string legacy_variant(int32_t n_audio_layer, int32_t n_text_layer, int32_t n_mels, bool multilingual);

}  // namespace zelcor::whisper
