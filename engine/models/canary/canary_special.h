#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct gguf_context;

namespace zelcor::canary {

// The special-token ids of a Canary file; an optional id the file lacks is -1.
struct CanarySpecialIds {
  int32_t startoftranscript = -1, endoftext = -1, pad = -1;  // required
  int32_t startofcontext = -1, nospeech = -1, pnc = -1, nopnc = -1, itn = -1, noitn = -1;
  int32_t timestamp = -1, notimestamp = -1, diarize = -1, nodiarize = -1, spkchange = -1;
  int32_t audioseparator = -1, transcribe = -1, translate = -1;
};

// A language code and the id of its language token.
struct LanguageToken {
  std::string code;
  int32_t id = -1;
};

// A language's sub-vocabulary of the tokenizer: the ids [offset, offset + size).
struct LanguageVocabulary {
  std::string code;
  int32_t offset = 0;
  int32_t size = 0;
};

// What the tokenizer keys and the language keys of a file say about languages.
struct CanaryLanguages {
  std::vector<LanguageToken> tokens;             // in first-seen order of the candidate codes
  std::vector<LanguageVocabulary> vocabularies;  // empty without a consistent per-language table
};

// Reads the required and optional special ids (INT32 or UINT32): 0, or 4 with
// "canary: required special-token KV missing: <key>", "canary: special-token KV <key> has wrong
// type" or "canary: optional special-token KV <key> has wrong type".
int read_canary_special_ids(const gguf_context* ctx, CanarySpecialIds& ids);

// The language tokens of the codes of stt.canary.tokenizer.lang_codes, then general.languages,
// each once, and the per-language table (only without single_sp and when the codes, offsets and
// sizes are arrays of one length; otherwise none, silently). 0, or 4 with "canary: <key> wrong
// type" for a language-token key of another type.
int read_canary_languages(const gguf_context* ctx, bool single_sp, CanaryLanguages& out);

// 0, or 4 with "canary: stt.translation.pairs wrong type" when the key is not a string array.
int check_translation_pairs_type(const gguf_context* ctx);

}  // namespace zelcor::canary
