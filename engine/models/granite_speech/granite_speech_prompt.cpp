#include "models/granite_speech/granite_speech_prompt.h"

#include <cctype>
#include <string>
#include <utility>

#include "core/api/log.h"
#include "core/text/prompt_budget.h"
#include "core/text/prompt_text.h"

namespace zelcor::granite {
namespace {

constexpr const char* kVariant41 = "granite-speech-4.1-2b";
constexpr const char* kVariant41Plus = "granite-speech-4.1-2b-plus";
constexpr const char* kWordTimestamps =
    " Timestamps: Transcribe the speech. After each word, add a timestamp tag showing the end time in "
    "centiseconds, e.g. hello [T:45] world [T:82]";
constexpr const char* kSpeakers =
    " Speaker attribution: Transcribe and denote who is speaking by adding [Speaker 1]: and [Speaker 2]: "
    "tags "
    "before speaker turns.";
constexpr const char* kPlusKeywordsBase = " Can you transcribe the speech into a written format?";
constexpr const char* kPlusSystem =
    "Knowledge Cutoff Date: April 2024.\nToday's Date: December 19, 2024.\nYou are Granite, developed by "
    "IBM. You "
    "are a helpful AI assistant";
constexpr const char* kSystem =
    "You are a helpful assistant. Please ensure responses are professional, accurate, and safe.";
constexpr const char* kPrefixOutsidePlain =
    "granite: a transcript prefix is supported in plain transcription only (not word timestamps or speaker "
    "attribution)";

bool has_prefix(const zelcor_run_params* params) {
  return params->prefix != nullptr && params->prefix[0] != '\0';
}

struct Instruction {
  std::string text;
  bool plain = true;
  bool plus = false;
};

Instruction base_instruction(const std::string& variant) {
  if (variant == kVariant41)
    return {"transcribe the speech with proper punctuation and capitalization.", true, false};
  if (variant == kVariant41Plus) return {" can you transcribe the speech into a written format?", true, true};
  return {"can you transcribe the speech into a written format?", true, false};
}

// The instruction of the task and the timestamp or speaker request: 0 or 1 (logged).
int choose_instruction(const GraniteModel& model, const zelcor_run_params* params, Instruction& ins) {
  if (params == nullptr) return ZELCOR_OK;
  if (params->task == ZELCOR_TASK_TRANSLATE) {
    if (params->target_language == nullptr || params->target_language[0] == '\0') {
      log_printf(ZELCOR_LOG_ERROR, "granite: translate task requires --target-language");
      return ZELCOR_ERR_INVALID_ARGUMENT;
    }
    const char* name = target_language_name(params->target_language);
    if (name == nullptr) {
      log_printf(ZELCOR_LOG_ERROR, "granite: target_language '%s' is not advertised",
                 params->target_language);
      return ZELCOR_ERR_INVALID_ARGUMENT;
    }
    ins.text = std::string("translate the speech to ") + name + ".";
    ins.plain = false;
    return ZELCOR_OK;
  }
  if (params->task == ZELCOR_TASK_TRANSCRIBE && model.caps.max_timestamp_kind == ZELCOR_TIMESTAMPS_WORD &&
      params->timestamps == ZELCOR_TIMESTAMPS_WORD) {
    if (diarization_requested(&model, params)) {
      log_printf(
          ZELCOR_LOG_ERROR,
          "granite: diarize=ON and timestamps=word are mutually exclusive tasks; request one or the other");
      return ZELCOR_ERR_INVALID_ARGUMENT;
    }
    ins.text = kWordTimestamps;
    ins.plain = false;
    return ZELCOR_OK;
  }
  if (diarization_requested(&model, params)) {
    ins.text = kSpeakers;
    ins.plain = false;
  }
  return ZELCOR_OK;
}

// Appends the kept keywords to the instruction: 0 or the budget's status.
int add_keywords(const GraniteModel& model, const zelcor_run_params* params, int32_t budget, Instruction& ins,
                 int32_t* keyword_count) {
  const std::vector<std::string> terms = run_params_vocabulary(params);
  if (terms.empty()) return ZELCOR_OK;
  const bool translate = params->task == ZELCOR_TASK_TRANSLATE;
  if (translate && model.hp.variant != kVariant41) {
    log_printf(ZELCOR_LOG_WARN,
               "granite: vocabulary is not supported with translation on this variant; ignoring %zu term(s)",
               terms.size());
    return ZELCOR_OK;
  }
  if (!translate && !ins.plain) {
    log_printf(ZELCOR_LOG_WARN,
               "granite: vocabulary applies to plain transcription only (not word timestamps or speaker "
               "attribution); ignoring %zu term(s)",
               terms.size());
    return ZELCOR_OK;
  }
  const VocabularyJoiner joiner{" Keywords: ", ", ", ""};
  BudgetedPrompt kept;
  if (int status = apply_prompt_budget(model.vocab, terms, joiner, "", budget, "granite", kept))
    return status;
  if (kept.kept_terms > 0) {
    if (ins.plus && !translate) ins.text = kPlusKeywordsBase;
    ins.text += kept.vocabulary_text;
  }
  if (keyword_count != nullptr)
    *keyword_count = static_cast<int32_t>(kept.vocabulary_ids.size() + kept.context_ids.size());
  return ZELCOR_OK;
}

// Appends the encoded text: 0 or the tokenizer's status.
int append_text(const Tokenizer& vocab, std::string_view text, std::vector<int32_t>& out) {
  std::vector<int32_t> ids;
  if (int status = vocab.encode(text, ids)) return status;
  out.insert(out.end(), ids.begin(), ids.end());
  return ZELCOR_OK;
}

int chat_layout(const GraniteModel& model, const zelcor_run_params* params, const Instruction& ins,
                std::vector<int32_t>& before, std::vector<int32_t>& after) {
  const Tokenizer& vocab = model.vocab;
  const GraniteSpecialIds& id = model.ids;
  auto turn = [&](std::vector<int32_t>& out, const char* role) {
    out.push_back(id.start_of_role);
    if (int status = append_text(vocab, role, out)) return status;
    out.push_back(id.end_of_role);
    return static_cast<int>(ZELCOR_OK);
  };
  auto end_turn = [&](std::vector<int32_t>& out) {
    out.push_back(id.end_of_text);
    return append_text(vocab, "\n", out);
  };
  if (int status = turn(before, "system")) return status;
  if (int status = append_text(vocab, ins.plus ? kPlusSystem : kSystem, before)) return status;
  if (int status = end_turn(before)) return status;
  if (int status = turn(before, "user")) return status;
  if (int status = append_text(vocab, ins.text, after)) return status;
  if (int status = end_turn(after)) return status;
  if (int status = turn(after, "assistant")) return status;
  if (params == nullptr || !has_prefix(params)) return ZELCOR_OK;
  if (!ins.plain) {
    log_printf(ZELCOR_LOG_ERROR, "%s", kPrefixOutsidePlain);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  std::vector<int32_t> prefix;
  if (int status = vocab.encode_prompt_text(params->prefix, prefix, "prefix")) return status;
  after.insert(after.end(), prefix.begin(), prefix.end());
  return ZELCOR_OK;
}

int plain_layout(const GraniteModel& model, const Instruction& ins, std::vector<int32_t>& before,
                 std::vector<int32_t>& after) {
  if (int status = append_text(model.vocab, "USER: ", before)) {
    log_printf(ZELCOR_LOG_ERROR, "granite: tokenize(prefix) failed");
    return status;
  }
  if (int status = append_text(model.vocab, ins.text + "\n ASSISTANT:", after)) {
    log_printf(ZELCOR_LOG_ERROR, "granite: tokenize(suffix) failed");
    return status;
  }
  return ZELCOR_OK;
}

}  // namespace

const char* target_language_name(std::string_view target) {
  struct Target {
    const char* inputs[5];
    const char* name;
  };
  static constexpr Target kTable[] = {
      {{"de", "ger", "deu", "german"}, "German"},
      {{"fr", "fra", "fre", "french"}, "French"},
      {{"es", "spa", "spanish"}, "Spanish"},
      {{"pt", "por", "portuguese"}, "Portuguese"},
      {{"ja", "jpn", "japanese"}, "Japanese"},
      {{"it", "ita", "italian"}, "Italian"},
      {{"zh", "zh-cn", "cmn", "mandarin", "chinese"}, "Mandarin"},
      {{"en", "eng", "english"}, "English"},
  };
  std::string lower(target);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Target& t : kTable)
    for (const char* input : t.inputs)
      if (input != nullptr && lower == input) return t.name;
  return nullptr;
}

bool diarization_requested(const zelcor_model* model, const zelcor_run_params* params) {
  return model != nullptr && params != nullptr &&
         (model->feature_bits & (uint64_t{1} << ZELCOR_FEATURE_DIARIZATION)) != 0 &&
         params->diarize == ZELCOR_TOGGLE_ON;
}

int validate_request(zelcor_session* session, const zelcor_run_params* params) {
  if (session == nullptr || params == nullptr || session->model == nullptr) return ZELCOR_OK;
  const bool diarize = diarization_requested(session->model, params);
  if (has_prefix(params) && (params->timestamps == ZELCOR_TIMESTAMPS_WORD || diarize)) {
    log_printf(ZELCOR_LOG_ERROR, "%s", kPrefixOutsidePlain);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  if (!diarize) return ZELCOR_OK;
  if (params->task != ZELCOR_TASK_TRANSCRIBE) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (params->timestamps == ZELCOR_TIMESTAMPS_SEGMENT || params->timestamps == ZELCOR_TIMESTAMPS_WORD ||
      params->timestamps == ZELCOR_TIMESTAMPS_TOKEN)
    return ZELCOR_ERR_UNSUPPORTED_TIMESTAMPS;
  return ZELCOR_OK;
}

int build_prompt(const GraniteModel& model, const zelcor_run_params* params, int32_t keyword_budget,
                 std::vector<int32_t>& before, std::vector<int32_t>& after, int32_t* keyword_count) {
  Instruction ins = base_instruction(model.hp.variant);
  if (int status = choose_instruction(model, params, ins)) return status;
  if (params != nullptr)
    if (int status = add_keywords(model, params, keyword_budget, ins, keyword_count)) return status;
  const bool chat = model.chat_template.find("<|start_of_role|>") != std::string::npos &&
                    model.ids.start_of_role >= 0 && model.ids.end_of_role >= 0;
  return chat ? chat_layout(model, params, ins, before, after) : plain_layout(model, ins, before, after);
}

}  // namespace zelcor::granite
