#include "models/qwen3_asr/qwen3_asr_prompt.h"

#include <algorithm>
#include <utility>

#include "core/api/log.h"
#include "core/text/prompt_budget.h"
#include "core/text/prompt_text.h"

namespace zelcor::qwen3_asr {
namespace {

constexpr std::pair<const char*, const char*> kLanguages[] = {
    {"zh", "Chinese"}, {"en", "English"}, {"yue", "Cantonese"}, {"ar", "Arabic"},     {"de", "German"},
    {"fr", "French"},  {"es", "Spanish"}, {"pt", "Portuguese"}, {"id", "Indonesian"}, {"it", "Italian"},
    {"ko", "Korean"},  {"ru", "Russian"}, {"th", "Thai"},       {"vi", "Vietnamese"}, {"ja", "Japanese"},
    {"tr", "Turkish"}, {"hi", "Hindi"},   {"ms", "Malay"},      {"nl", "Dutch"},      {"sv", "Swedish"},
    {"da", "Danish"},  {"fi", "Finnish"}, {"pl", "Polish"},     {"cs", "Czech"},      {"fil", "Filipino"},
    {"fa", "Persian"}, {"el", "Greek"},   {"ro", "Romanian"},   {"hu", "Hungarian"},  {"mk", "Macedonian"},
};

constexpr std::string_view kMarker = "<asr_text>";
constexpr std::string_view kLanguagePrefix = "language ";

}  // namespace

const char* language_name(std::string_view code) {
  for (const auto& [c, name] : kLanguages) {
    if (code == c) return name;
  }
  return nullptr;
}

const char* language_code(std::string_view name) {
  for (const auto& [code, n] : kLanguages) {
    if (name == n) return code;
  }
  return nullptr;
}

int language_hint_tokens(const Tokenizer& vocab, const char* code, std::vector<int32_t>& out) {
  out.clear();
  if (code == nullptr || *code == '\0') return ZELCOR_ERR_INVALID_ARGUMENT;
  const char* name = language_name(code);
  if (name == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr: no canonical publisher name for language=\"%s\"", code);
    return ZELCOR_ERR_UNSUPPORTED_LANGUAGE;
  }
  if (!vocab.can_encode()) {
    log_printf(ZELCOR_LOG_ERROR,
               "qwen3_asr: tokenizer missing encoder (merges unavailable); cannot render language hint");
    return ZELCOR_ERR_GGUF_LOAD;
  }
  const int32_t marker = vocab.token_to_id(kMarker);
  if (marker < 0) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr: tokenizer vocab missing <asr_text> special token");
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (zelcor_status status = vocab.encode(std::string(kLanguagePrefix) + name, out)) return status;
  out.push_back(marker);
  return ZELCOR_OK;
}

int context_prompt_tokens(const Tokenizer& vocab, const zelcor_run_params* params, int32_t budget,
                          std::vector<int32_t>& out) {
  out.clear();
  if (params == nullptr) return ZELCOR_OK;
  const std::vector<std::string> terms = run_params_vocabulary(params);
  std::string prompt = params->prompt != nullptr ? params->prompt : "";
  if (!terms.empty() && !prompt.empty()) prompt.insert(prompt.begin(), ' ');
  const VocabularyJoiner joiner{"", " ", ""};
  BudgetedPrompt budgeted;
  if (zelcor_status status =
          apply_prompt_budget(vocab, terms, joiner, prompt, std::max(budget, 0), "qwen3_asr run", budgeted))
    return status;
  out = std::move(budgeted.vocabulary_ids);
  out.insert(out.end(), budgeted.context_ids.begin(), budgeted.context_ids.end());
  return ZELCOR_OK;
}

void build_prompt(const QwenAsrHparams& hp, const QwenAsrChatIds& chat, int32_t n_audio,
                  const std::vector<int32_t>& context, const std::vector<int32_t>* hint,
                  std::vector<int32_t>& out, std::vector<int64_t>& audio_positions) {
  out = {chat.im_start, chat.system, chat.newline};
  out.insert(out.end(), context.begin(), context.end());
  out.insert(out.end(),
             {chat.im_end, chat.newline, chat.im_start, chat.user, chat.newline, hp.audio_start_token_id});
  audio_positions.clear();
  for (int32_t i = 0; i < n_audio; ++i) {
    audio_positions.push_back(static_cast<int64_t>(out.size()));
    out.push_back(hp.audio_token_id);
  }
  out.insert(out.end(),
             {hp.audio_end_token_id, chat.im_end, chat.newline, chat.im_start, chat.assistant, chat.newline});
  if (hint != nullptr) out.insert(out.end(), hint->begin(), hint->end());
}

ParsedAnswer parse_answer(const std::string& raw, bool language_forced) {
  ParsedAnswer parsed;
  const size_t marker = raw.find(kMarker);
  if (marker == std::string::npos) {
    parsed.text = raw;
    return parsed;
  }
  parsed.text = raw.substr(marker + kMarker.size());
  if (language_forced) return parsed;
  const size_t prefix = raw.find(kLanguagePrefix);
  if (prefix == std::string::npos || prefix >= marker) return parsed;
  std::string name = raw.substr(prefix + kLanguagePrefix.size(), marker - prefix - kLanguagePrefix.size());
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\n')) name.pop_back();
  if (const char* code = language_code(name)) parsed.language = code;
  return parsed;
}

}  // namespace zelcor::qwen3_asr
