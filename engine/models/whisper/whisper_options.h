#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::whisper {

struct WhisperModel;

// What a single run works with once its records and the model are resolved.
struct WhisperRunOptions {
  int32_t eot = 50257;  // the tokenizer's eos, else 50257; every id >= eot is special
  int32_t sot = -1;
  int32_t no_timestamps = -1;
  int32_t timestamp_begin = 0;
  int32_t no_speech = -1;
  int32_t n_vocab = 0;
  int32_t sop = -1;  // <|startofprev|>, -1 when the model has none
  int32_t n_text_ctx = 0;
  bool multilingual = false;
  int32_t task_token = -1;
  int32_t language_token = -1;  // -1: detected on the first window
  bool want_timestamps = false;
  zelcor_whisper_run_ext ext{};
  std::vector<int32_t> initial_prompt;
  std::vector<int32_t> prefix;
  std::vector<int32_t> first_prompt;  // the window prompt of the first window
  std::vector<int32_t> later_prompt;  // of every later window
  int32_t budget = 0;                 // tokens of the prompt and of the previous context
  int32_t max_initial = -1;
  std::vector<float> temperatures;
  std::mt19937 gen;
};

// Run extensions only, tagged "WHRN".
bool whisper_accepts_ext(const zelcor_model* model, int kind, uint32_t tag);

// The checks before a run: extension record, transcript prefix, generic prompting combined with
// the extension's prompt.
int whisper_validate_request(zelcor_session* session, const zelcor_run_params* params);

// " " + the trimmed prefix encoded as ordinary text; none for NULL or blank text.
int whisper_prefix_tokens(const WhisperModel& model, const char* prefix, std::vector<int32_t>& out);

// Ids, timestamp kind, task and language token: 0, 1, 4 or 12.
int resolve_run_ids(const WhisperModel& model, const zelcor_run_params* params, WhisperRunOptions& o);

// Extension record, generator, prompts, prefix, budget, max-initial index and temperatures.
int resolve_run_prompts(const WhisperModel& model, const zelcor_run_params* params, WhisperRunOptions& o);

// The attempt temperatures: `first`, then steps of `inc` while at most 1.0001.
std::vector<float> temperature_list(float first, float inc);

// floor(seconds / 0.02), or -1 for a negative or non-finite limit.
int32_t max_initial_index(float seconds);

}  // namespace zelcor::whisper
