#include "models/canary/canary_prompt.h"

#include <algorithm>
#include <limits>

#include "core/api/log.h"
#include "core/text/prompt_text.h"
#include "models/canary/canary_model.h"

namespace zelcor::canary {
namespace {

constexpr const char* kWordStart = "\xE2\x96\x81";  // U+2581
constexpr int32_t kCanary2Fixed = 9;

bool in_vocabulary(const CanaryModel& model, int32_t id) { return id >= 0 && id < model.hp.vocab_size; }

// The prompt, or empty when an id is missing or outside the vocabulary.
std::vector<int32_t> checked(const CanaryModel& model, std::vector<int32_t> ids) {
  if (!std::all_of(ids.begin(), ids.end(), [&](int32_t id) { return in_vocabulary(model, id); })) ids.clear();
  return ids;
}

int32_t pnc_token(const CanaryModel& model, const CanaryRequest& request) {
  return request.pnc ? model.special.pnc : model.special.nopnc;
}

}  // namespace

CanaryRequest canary_request(const zelcor_run_params* params) {
  CanaryRequest r;
  r.source = params != nullptr && params->language != nullptr ? params->language : "en";
  r.translate = params != nullptr && params->task == ZELCOR_TASK_TRANSLATE;
  r.target = r.translate && params->target_language != nullptr ? params->target_language : r.source;
  r.pnc = params == nullptr || params->pnc != ZELCOR_TOGGLE_OFF;
  return r;
}

int resolve_canary_languages(const CanaryModel& model, bool log, CanaryRequest& request) {
  const size_t n_langs = model.languages.tokens.size();
  request.src_id = lang_token_id(model, request.source.c_str());
  if (request.src_id < 0) {
    if (log)
      log_printf(ZELCOR_LOG_ERROR,
                 "canary run: source language '%s' has no token id (model supports %zu langs)",
                 request.source.c_str(), n_langs);
    return ZELCOR_ERR_UNSUPPORTED_LANGUAGE;
  }
  request.tgt_id = lang_token_id(model, request.target.c_str());
  if (request.tgt_id < 0) {
    if (log)
      log_printf(ZELCOR_LOG_ERROR,
                 "canary run: target language '%s' has no token id (model supports %zu langs)",
                 request.target.c_str(), n_langs);
    return ZELCOR_ERR_UNSUPPORTED_LANGUAGE;
  }
  if (request.translate && !translation_pair_allowed(model, request.source.c_str(), request.target.c_str())) {
    if (log)
      log_printf(ZELCOR_LOG_ERROR, "canary run: translation pair '%s>%s' is not advertised",
                 request.source.c_str(), request.target.c_str());
    return ZELCOR_ERR_UNSUPPORTED_LANGUAGE;
  }
  return ZELCOR_OK;
}

int32_t lang_token_id(const CanaryModel& model, const char* code) {
  if (code == nullptr) return -1;
  for (const LanguageToken& t : model.languages.tokens) {
    if (t.code == code) return t.id;
  }
  return -1;
}

bool translation_pair_allowed(const CanaryModel& model, const char* source, const char* target) {
  return model.supports_translation_pair(source, target);
}

int encode_prefix(const CanaryModel& model, const char* prefix, const std::string& language,
                  std::vector<int32_t>& out) {
  out.clear();
  if (prefix == nullptr || prefix[0] == '\0') return ZELCOR_OK;
  if (int status = reject_control_tokens(model.vocab, prefix, "prefix")) return status;
  if (model.hp.single_sp) return model.vocab.encode_spm(prefix, out, 0, -1, false);
  const auto& table = model.languages.vocabularies;
  const auto it = std::find_if(table.begin(), table.end(), [&](const auto& v) { return v.code == language; });
  if (it == table.end()) {
    log_printf(ZELCOR_LOG_ERROR, "canary run: no tokenizer for prefix language '%s'", language.c_str());
    return ZELCOR_ERR_UNSUPPORTED_LANGUAGE;
  }
  // A range past the id space ends at the vocabulary's end.
  const int64_t end = int64_t{it->offset} + std::max(it->size, 0);
  const int32_t end_id = end > std::numeric_limits<int32_t>::max() ? -1 : static_cast<int32_t>(end);
  return model.vocab.encode_spm(prefix, out, it->offset, end_id, true);
}

std::vector<int32_t> build_prompt_canary(const CanaryModel& model, const CanaryRequest& request) {
  const CanarySpecialIds& s = model.special;
  const bool translate_word = request.translate || request.tgt_id != request.src_id;
  int32_t task = -1;
  if (translate_word && s.translate >= 0)
    task = s.translate;
  else if (s.transcribe >= 0)
    task = s.transcribe;
  return checked(model,
                 {s.startoftranscript, request.src_id, task, request.tgt_id, pnc_token(model, request)});
}

std::vector<int32_t> build_prompt_canary2(const CanaryModel& model, const CanaryRequest& request,
                                          std::span<const int32_t> prefix) {
  const CanarySpecialIds& s = model.special;
  std::vector<int32_t> ids;
  if (model.hp.single_sp) ids.push_back(model.vocab.token_to_id(kWordStart));
  ids.insert(ids.end(), {s.startofcontext, s.startoftranscript, model.vocab.token_to_id("<|emo:undefined|>"),
                         request.src_id, request.tgt_id, pnc_token(model, request), s.noitn, s.notimestamp,
                         s.nodiarize});
  ids.insert(ids.end(), prefix.begin(), prefix.end());
  return checked(model, std::move(ids));
}

std::vector<int32_t> build_canary_prompt(const CanaryModel& model, const CanaryRequest& request,
                                         std::span<const int32_t> prefix) {
  if (model.hp.prompt_format == "canary") return build_prompt_canary(model, request);
  if (model.hp.prompt_format == "canary2") return build_prompt_canary2(model, request, prefix);
  return {};
}

int32_t canary2_prompt_length(const CanaryModel& model, size_t prefix_tokens) {
  return static_cast<int32_t>(prefix_tokens) + kCanary2Fixed + (model.hp.single_sp ? 1 : 0);
}

}  // namespace zelcor::canary
