#include "models/whisper/whisper_options.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/api/log.h"
#include "core/model/arch_ops.h"
#include "core/model/session.h"
#include "core/text/prompt_budget.h"
#include "core/text/prompt_text.h"
#include "models/whisper/whisper_model.h"
#include "models/whisper/whisper_segments.h"

namespace zelcor::whisper {
namespace {

int refuse(int status, const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return status;
}

bool has_text(const char* s) { return s != nullptr && s[0] != '\0'; }

int32_t eot_of(const WhisperModel& model) { return model.vocab.eos_id >= 0 ? model.vocab.eos_id : 50257; }

bool generic_prompting(const zelcor_run_params* params) {
  return params != nullptr && (!run_params_vocabulary(params).empty() || has_text(params->prompt));
}

bool ext_prompting(const zelcor_whisper_run_ext& e) {
  return (e.prompt_tokens != nullptr && e.n_prompt_tokens != 0) || has_text(e.initial_prompt);
}

uint32_t random_seed() {
  uint32_t seed = 0;
  if (FILE* f = std::fopen("/dev/urandom", "rb")) {
    if (std::fread(&seed, sizeof seed, 1, f) != 1) seed = 0;
    std::fclose(f);
  }
  return seed;
}

// The ext record of the params, or the defaults; its check status otherwise.
int read_ext(const zelcor_run_params* params, zelcor_whisper_run_ext& out) {
  zelcor_whisper_run_ext_init(&out);
  if (params == nullptr || params->ext == nullptr) return ZELCOR_OK;
  if (zelcor_status status = zelcor_ext_check(params->ext, ZELCOR_WHISPER_RUN_EXT_TAG, sizeof out)) return status;
  std::memcpy(&out, params->ext, sizeof out);
  return ZELCOR_OK;
}

int encode_initial_prompt(const WhisperModel& model, const char* text, int32_t eot, std::vector<int32_t>& out) {
  out.clear();
  const std::string trimmed = trim_spaces(text);
  if (trimmed.empty()) return ZELCOR_OK;
  const std::string t = " " + trimmed;
  for (size_t open = t.find("<|"); open != std::string::npos; open = t.find("<|", open)) {
    const size_t close = t.find("|>", open + 2);
    if (close == std::string::npos) break;
    const std::string piece = t.substr(open, close + 2 - open);
    const int32_t id = model.vocab.token_to_id(piece);
    if (id >= eot)
      return refuse(ZELCOR_ERR_INVALID_ARGUMENT, "whisper run: initial_prompt contains disallowed special token \"%s\" (id %d)",
                    piece.c_str(), id);
    open = close + 2;
  }
  if (model.vocab.encode(t, out) != ZELCOR_OK)
    return refuse(ZELCOR_ERR_GGUF_LOAD, "whisper run: tokenizer.encode failed on initial_prompt");
  for (int32_t id : out)
    if (id >= eot)
      return refuse(ZELCOR_ERR_INVALID_ARGUMENT, "whisper run: initial_prompt contains disallowed special token id %d", id);
  return ZELCOR_OK;
}

int glossary_prompt(const WhisperModel& model, const zelcor_run_params* params, int32_t budget, int32_t eot,
                    std::vector<int32_t>& out) {
  const std::string trimmed = params->prompt != nullptr ? trim_whitespace(params->prompt) : std::string();
  const std::string context = trimmed.empty() ? std::string() : " " + trimmed;
  const VocabularyJoiner joiner{" Glossary: ", ", ", ""};
  BudgetedPrompt prompt;
  if (zelcor_status status = apply_prompt_budget(model.vocab, run_params_vocabulary(params), joiner, context, budget,
                                                 "whisper run", prompt))
    return status;
  out = prompt.vocabulary_ids;
  out.insert(out.end(), prompt.context_ids.begin(), prompt.context_ids.end());
  for (int32_t id : out)
    if (id >= eot)
      return refuse(ZELCOR_ERR_INVALID_ARGUMENT, "whisper run: prompting text encodes to special token id %d", id);
  return ZELCOR_OK;
}

int window_prompt(const WhisperModel& model, const zelcor_run_params* params, const WhisperRunOptions& o,
                  int32_t budget, std::vector<int32_t>& out) {
  if (generic_prompting(params)) {
    if (o.sop < 0)
      return refuse(ZELCOR_ERR_GGUF_LOAD, "whisper run: model has no <|startofprev|> token; prompting unavailable");
    return glossary_prompt(model, params, budget, o.eot, out);
  }
  const size_t keep = std::min(o.initial_prompt.size(), static_cast<size_t>(std::max(budget, 0)));
  out.assign(o.initial_prompt.end() - static_cast<std::ptrdiff_t>(keep), o.initial_prompt.end());
  return ZELCOR_OK;
}

}  // namespace

bool whisper_accepts_ext(const zelcor_model*, int kind, uint32_t tag) {
  return kind == kExtKindRun && tag == ZELCOR_WHISPER_RUN_EXT_TAG;
}

int whisper_prefix_tokens(const WhisperModel& model, const char* prefix, std::vector<int32_t>& out) {
  out.clear();
  if (prefix == nullptr) return ZELCOR_OK;
  const std::string trimmed = trim_whitespace(prefix);
  if (trimmed.empty()) return ZELCOR_OK;
  if (zelcor_status status = model.vocab.encode_prompt_text(" " + trimmed, out, "prefix")) return status;
  const int32_t eot = eot_of(model);
  for (int32_t id : out)
    if (id >= eot) return refuse(ZELCOR_ERR_INVALID_ARGUMENT, "whisper run: prefix encodes to special token id %d", id);
  return ZELCOR_OK;
}

int whisper_validate_request(zelcor_session* session, const zelcor_run_params* params) {
  if (params == nullptr) return ZELCOR_OK;
  if (session == nullptr || session->model == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto& model = static_cast<const WhisperModel&>(*session->model);
  if (zelcor_status status = zelcor_ext_check(params->ext, ZELCOR_WHISPER_RUN_EXT_TAG, sizeof(zelcor_whisper_run_ext)))
    return status;
  if (has_text(params->prefix)) {
    if (params->timestamps == ZELCOR_TIMESTAMPS_SEGMENT)
      return refuse(ZELCOR_ERR_INVALID_ARGUMENT,
                    "whisper run: a transcript prefix does not compose with segment timestamps; use NONE or AUTO");
    std::vector<int32_t> prefix;
    if (int status = whisper_prefix_tokens(model, params->prefix, prefix)) return status;
    const int32_t limit = model.hp.max_target_positions / 2;
    if (prefix.size() >= static_cast<size_t>(limit))
      return refuse(ZELCOR_ERR_INVALID_ARGUMENT, "whisper run: transcript prefix is %zu tokens; the limit is %d",
                    prefix.size(), limit - 1);
  }
  if (generic_prompting(params) && params->ext != nullptr) {
    const auto& ext = *reinterpret_cast<const zelcor_whisper_run_ext*>(params->ext);
    if (ext_prompting(ext))
      return refuse(ZELCOR_ERR_INVALID_ARGUMENT,
                    "whisper run: generic vocabulary/prompt cannot be combined with the whisper extension's "
                    "initial_prompt/prompt_tokens");
  }
  return ZELCOR_OK;
}

int resolve_run_ids(const WhisperModel& model, const zelcor_run_params* params, WhisperRunOptions& o) {
  const WhisperHParams& hp = model.hp;
  o.eot = eot_of(model);
  o.sot = hp.decoder_start_token_id;
  o.no_timestamps = hp.no_timestamps_token_id;
  o.timestamp_begin = o.no_timestamps + 1;
  o.no_speech = o.no_timestamps - 1;
  o.n_vocab = hp.vocab_size;
  o.n_text_ctx = hp.max_target_positions;
  o.multilingual = model.caps.supports_language_detect;
  const int kind = params != nullptr ? params->timestamps : ZELCOR_TIMESTAMPS_NONE;
  if (kind == ZELCOR_TIMESTAMPS_WORD) return ZELCOR_ERR_UNSUPPORTED_TIMESTAMPS;
  const bool prefixed = params != nullptr && !trim_whitespace(params->prefix != nullptr ? params->prefix : "").empty();
  o.want_timestamps = (kind == ZELCOR_TIMESTAMPS_AUTO && !prefixed) || kind == ZELCOR_TIMESTAMPS_SEGMENT;
  const bool translate = params != nullptr && params->task == ZELCOR_TASK_TRANSLATE;
  const char* language = params != nullptr && has_text(params->language) ? params->language : nullptr;
  if (o.multilingual) {
    o.task_token = translate ? hp.translate_token_id : hp.transcribe_token_id;
    if (o.task_token < 0)
      return refuse(ZELCOR_ERR_GGUF_LOAD, "whisper run: the model has no %s token id — cannot build decoder prompt",
                    translate ? "translate" : "transcribe");
    if (language != nullptr) {
      for (size_t i = 0; i < model.language_codes.size() && i < model.language_tokens.size(); ++i)
        if (model.language_codes[i] == language) o.language_token = model.language_tokens[i];
      if (o.language_token < 0)
        return refuse(ZELCOR_ERR_INVALID_ARGUMENT,
                      "whisper run: language '%s' not in model's language table — cannot build decoder prompt",
                      language);
    }
    return ZELCOR_OK;
  }
  if (translate)
    return refuse(ZELCOR_ERR_INVALID_ARGUMENT, "whisper run: this model does not support translate (non-multilingual variant)");
  if (language != nullptr && std::strcmp(language, "en") != 0)
    return refuse(ZELCOR_ERR_INVALID_ARGUMENT,
                  "whisper run: language '%s' is not supported by this non-multilingual model (only 'en')", language);
  return ZELCOR_OK;
}

int resolve_run_prompts(const WhisperModel& model, const zelcor_run_params* params, WhisperRunOptions& o) {
  if (int status = read_ext(params, o.ext)) return status;
  const zelcor_whisper_run_ext& e = o.ext;
  o.gen.seed(e.seed != 0 ? e.seed : random_seed());
  if (e.prompt_condition == 1 && !e.condition_on_prev_tokens)
    return refuse(ZELCOR_ERR_INVALID_ARGUMENT,
                  "whisper run: prompt_condition=ALL_SEGMENTS requires condition_on_prev_tokens=true (HF parity)");
  o.sop = model.hp.prev_sot_token_id >= 0 ? model.hp.prev_sot_token_id : model.vocab.token_to_id("<|startofprev|>");
  if (o.sop >= o.n_vocab) o.sop = -1;  // a piece without an embedding row counts as absent
  if (o.sop < 0 && (ext_prompting(e) || e.condition_on_prev_tokens))
    return refuse(ZELCOR_ERR_GGUF_LOAD,
                  "whisper run: model has no <|startofprev|> token; initial_prompt / condition_on_prev_tokens "
                  "unavailable");
  o.budget = e.max_prev_context_tokens > 0 ? e.max_prev_context_tokens : o.n_text_ctx / 2 - 1;
  o.initial_prompt.clear();
  if (e.prompt_tokens != nullptr && e.n_prompt_tokens != 0) {
    if (e.prompt_tokens[0] == o.sop)
      return refuse(ZELCOR_ERR_INVALID_ARGUMENT,
                    "whisper run: prompt_tokens must not include <|startofprev|> (id %d) at index 0; the library "
                    "prepends it. See zelcor_whisper_run_ext docs.",
                    o.sop);
    o.initial_prompt.assign(e.prompt_tokens, e.prompt_tokens + e.n_prompt_tokens);
    // Ids outside the vocabulary would index past the embedding table.
    for (size_t i = 0; i < o.initial_prompt.size(); ++i)
      if (o.initial_prompt[i] < 0 || o.initial_prompt[i] >= o.n_vocab)
        return refuse(ZELCOR_ERR_INVALID_ARGUMENT, "whisper run: prompt_tokens[%zu]=%d is outside the vocabulary (0..%d)",
                      i, o.initial_prompt[i], o.n_vocab - 1);
  } else if (has_text(e.initial_prompt)) {
    if (int status = encode_initial_prompt(model, e.initial_prompt, o.eot, o.initial_prompt)) return status;
  }
  if (int status = whisper_prefix_tokens(model, params != nullptr ? params->prefix : nullptr, o.prefix)) return status;
  if (int status = window_prompt(model, params, o, o.budget, o.later_prompt)) return status;
  o.first_prompt = o.later_prompt;
  if (!o.prefix.empty()) {
    if (int status = window_prompt(model, params, o, o.budget - static_cast<int32_t>(o.prefix.size()), o.first_prompt))
      return status;
  }
  o.max_initial = max_initial_index(e.max_initial_timestamp);
  o.temperatures = temperature_list(e.temperature, e.temperature_inc);
  return ZELCOR_OK;
}

std::vector<float> temperature_list(float first, float inc) {
  std::vector<float> out = {first};
  if (inc > 0.0f)
    for (float t = first + inc; t <= 1.0001f; t += inc) out.push_back(t);
  return out;
}

int32_t max_initial_index(float seconds) {
  if (!std::isfinite(seconds) || seconds < 0.0f) return -1;
  return static_cast<int32_t>(std::floor(static_cast<double>(seconds) / 0.02));
}

}  // namespace zelcor::whisper
