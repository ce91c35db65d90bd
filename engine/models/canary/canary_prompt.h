#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zelcor.h"

namespace zelcor::canary {

struct CanaryModel;

// The languages, task and punctuation choice of one request, with the language tokens.
struct CanaryRequest {
  std::string source;  // the params' language, or "en"
  std::string target;  // the params' target for a translation (the source when none), else the source
  bool translate = false;
  bool pnc = true;  // off only when the params ask it off
  int32_t src_id = -1, tgt_id = -1;

  // The language the transcript is written in: the target of a translation, else the source.
  const std::string& output_language() const { return translate ? target : source; }
};

// The request's languages from the run params (which may be null), without checks.
CanaryRequest canary_request(const zelcor_run_params* params);

// The language tokens and the translation pair of a request: 0, or 10 when the source or the
// target has no token or the pair is not advertised (logged when `log`).
int resolve_canary_languages(const CanaryModel& model, bool log, CanaryRequest& request);

// The language token of a code, or -1 for a null or unknown code.
int32_t lang_token_id(const CanaryModel& model, const char* code);

// No advertised pairs allow every pair; otherwise "<source>><target>" must be one of them (a null
// or empty code never is).
bool translation_pair_allowed(const CanaryModel& model, const char* source, const char* target);

// The ids of a transcript prefix in the output language: none for a null or empty prefix; 1 for
// a control-token piece in it; 10 without a sub-vocabulary of that language (one SentencePiece
// model aside); else encode_spm's status.
int encode_prefix(const CanaryModel& model, const char* prefix, const std::string& language,
                  std::vector<int32_t>& out);

// Format "canary": start of transcript, source, task, target, punctuation. Empty when a needed
// id is missing or outside the vocabulary.
std::vector<int32_t> build_prompt_canary(const CanaryModel& model, const CanaryRequest& request);

// Format "canary2": "▁" (one SentencePiece model only), start of context, start of transcript,
// "<|emo:undefined|>", source, target, punctuation, no-ITN, no-timestamp, no-diarize, then the
// prefix. Empty when a needed id is missing or outside the vocabulary.
std::vector<int32_t> build_prompt_canary2(const CanaryModel& model, const CanaryRequest& request,
                                          std::span<const int32_t> prefix);

// The prompt of the model's format; empty for an unknown format.
std::vector<int32_t> build_canary_prompt(const CanaryModel& model, const CanaryRequest& request,
                                         std::span<const int32_t> prefix);

// Tokens of a "canary2" prompt around a prefix of `prefix_tokens` ids.
int32_t canary2_prompt_length(const CanaryModel& model, size_t prefix_tokens);

}  // namespace zelcor::canary
