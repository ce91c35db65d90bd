#include "core/run/run_validation.h"

#include <cstdio>
#include <cstring>

#include "core/api/log.h"
#include "core/model/arch_ops.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/text/prompt_text.h"

namespace zelcor {
namespace {

constexpr uint32_t kLastTask = ZELCOR_TASK_INSTRUCT;
constexpr uint32_t kLastTimestampKind = ZELCOR_TIMESTAMPS_TOKEN;
constexpr uint32_t kLastToggle = ZELCOR_TOGGLE_ON;
constexpr size_t kWarningBuffer = 512;

bool above(int32_t value, uint32_t last) { return static_cast<uint32_t>(value) > last; }

bool has_feature(const zelcor_model& model, zelcor_feature feature) {
  return ((model.feature_bits >> feature) & 1u) != 0;
}

bool non_empty(const char* text) { return text != nullptr && text[0] != '\0'; }

// Rank of a requested granularity other than auto: none 0, segment 1, word 2, token 3.
int request_rank(int32_t kind) { return kind == ZELCOR_TIMESTAMPS_NONE ? 0 : kind - 1; }

// Rank of a model's finest granularity; auto and unknown values rank below none.
int model_rank(int32_t kind) {
  switch (kind) {
    case ZELCOR_TIMESTAMPS_NONE:
      return 0;
    case ZELCOR_TIMESTAMPS_SEGMENT:
      return 1;
    case ZELCOR_TIMESTAMPS_WORD:
      return 2;
    case ZELCOR_TIMESTAMPS_TOKEN:
      return 3;
    default:
      return -1;
  }
}

bool listed(const char* code, const char* const* list, int32_t count) {
  if (list == nullptr) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (list[i] != nullptr && std::strcmp(list[i], code) == 0) return true;
  }
  return false;
}

zelcor_status refuse(const char* reason, zelcor_status status) {
  log_printf(ZELCOR_LOG_ERROR, "zelcor_run: %s", reason);
  return status;
}

const char* arch_name(const zelcor_model& model) {
  return model.ops != nullptr && non_empty(model.ops->name) ? model.ops->name : "(unknown)";
}

const char* variant_name(const zelcor_model& model) {
  return model.variant.empty() ? "(unknown)" : model.variant.c_str();
}

void warn_control(const zelcor_model& model, int32_t value, zelcor_feature feature, const char* name,
                  const char* what, const char* constant) {
  if (value == ZELCOR_TOGGLE_DEFAULT || has_feature(model, feature)) return;
  char buffer[kWarningBuffer];
  std::snprintf(
      buffer, sizeof(buffer),
      "zelcor_run: caller requested %s=%s but model '%s' (variant '%s') does not support %s; output "
      "will use the model's default behavior. Use zelcor_model_supports(model, %s) to pre-check.",
      name, value == ZELCOR_TOGGLE_ON ? "ON" : "OFF", arch_name(model), variant_name(model), what, constant);
  log_printf(ZELCOR_LOG_WARN, "%s", buffer);
}

}  // namespace

zelcor_status check_run_options(const zelcor_session& session, const zelcor_run_params& params) {
  if (above(params.task, kLastTask) || above(params.timestamps, kLastTimestampKind) ||
      above(params.pnc, kLastToggle) || above(params.itn, kLastToggle) ||
      above(params.diarize, kLastToggle)) {
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  const zelcor_model& model = *session.model;
  if (params.timestamps != ZELCOR_TIMESTAMPS_AUTO &&
      request_rank(params.timestamps) > model_rank(model.caps.max_timestamp_kind)) {
    return ZELCOR_ERR_UNSUPPORTED_TIMESTAMPS;
  }
  if (params.language != nullptr && model.caps.n_languages > 0 &&
      !listed(params.language, model.caps.languages, model.caps.n_languages)) {
    return ZELCOR_ERR_UNSUPPORTED_LANGUAGE;
  }
  if (params.task == ZELCOR_TASK_TRANSLATE && params.target_language != nullptr) {
    if (model.caps.n_translate_target_languages > 0 &&
        !listed(params.target_language, model.caps.translate_target_languages,
                model.caps.n_translate_target_languages)) {
      return ZELCOR_ERR_UNSUPPORTED_LANGUAGE;
    }
    if (params.language != nullptr &&
        !model.supports_translation_pair(params.language, params.target_language)) {
      return ZELCOR_ERR_UNSUPPORTED_LANGUAGE;
    }
  }
  return validate_run_inputs(model, params);
}

zelcor_status validate_run_inputs(const zelcor_model& model, const zelcor_run_params& params) {
  if (params.n_vocabulary < 0 || (params.n_vocabulary > 0 && params.vocabulary == nullptr)) {
    return refuse("vocabulary is NULL or n_vocabulary is negative", ZELCOR_ERR_INVALID_ARGUMENT);
  }
  for (int32_t i = 0; i < params.n_vocabulary; ++i) {
    if (params.vocabulary[i] == nullptr)
      return refuse("vocabulary has a NULL entry", ZELCOR_ERR_INVALID_ARGUMENT);
  }
  if (params.task != ZELCOR_TASK_INSTRUCT) {
    if (non_empty(params.prefix) && !has_feature(model, ZELCOR_FEATURE_TRANSCRIPT_PREFIX)) {
      return refuse("this model does not support a transcript prefix (ZELCOR_FEATURE_TRANSCRIPT_PREFIX)",
                    ZELCOR_ERR_INVALID_ARGUMENT);
    }
    return ZELCOR_OK;
  }
  if (!has_feature(model, ZELCOR_FEATURE_INSTRUCT)) {
    return refuse("this model does not support ZELCOR_TASK_INSTRUCT (ZELCOR_FEATURE_INSTRUCT)",
                  ZELCOR_ERR_UNSUPPORTED_TASK);
  }
  if (!non_empty(params.prompt)) {
    return refuse("ZELCOR_TASK_INSTRUCT requires a non-empty prompt", ZELCOR_ERR_INVALID_ARGUMENT);
  }
  if (params.target_language != nullptr) {
    return refuse("ZELCOR_TASK_INSTRUCT does not take a target_language", ZELCOR_ERR_INVALID_ARGUMENT);
  }
  if (params.timestamps > ZELCOR_TIMESTAMPS_AUTO) {
    return refuse("ZELCOR_TASK_INSTRUCT supports timestamps NONE or AUTO only", ZELCOR_ERR_INVALID_ARGUMENT);
  }
  if (non_empty(params.prefix)) {
    return refuse("a transcript prefix is not supported with ZELCOR_TASK_INSTRUCT",
                  ZELCOR_ERR_INVALID_ARGUMENT);
  }
  return ZELCOR_OK;
}

void warn_unsupported_controls(const zelcor_model& model, const zelcor_run_params& params) {
  warn_control(model, params.pnc, ZELCOR_FEATURE_PNC, "pnc", "pnc control", "ZELCOR_FEATURE_PNC");
  warn_control(model, params.itn, ZELCOR_FEATURE_ITN, "itn", "itn control", "ZELCOR_FEATURE_ITN");
  warn_control(model, params.diarize, ZELCOR_FEATURE_DIARIZATION, "diarize", "diarization control",
               "ZELCOR_FEATURE_DIARIZATION");
}

zelcor_status drop_unsupported_inputs(const zelcor_model& model, zelcor_run_params& params) {
  if (params.n_vocabulary > 0 && !has_feature(model, ZELCOR_FEATURE_VOCABULARY)) {
    log_printf(ZELCOR_LOG_WARN,
               "zelcor_run: model '%s' does not support vocabulary; ignoring %d term(s). Use "
               "zelcor_model_supports(model, ZELCOR_FEATURE_VOCABULARY) to pre-check.",
               arch_name(model), params.n_vocabulary);
    params.vocabulary = nullptr;
    params.n_vocabulary = 0;
  }
  if (!non_empty(params.prompt)) params.prompt = nullptr;
  if (params.prompt != nullptr && params.task != ZELCOR_TASK_INSTRUCT &&
      !has_feature(model, ZELCOR_FEATURE_CONTEXT_PROMPT)) {
    log_printf(
        ZELCOR_LOG_WARN,
        "zelcor_run: model '%s' has no context-prompt slot; ignoring prompt. Use "
        "zelcor_model_supports(model, ZELCOR_FEATURE_CONTEXT_PROMPT) to pre-check, or ZELCOR_TASK_INSTRUCT "
        "on models with ZELCOR_FEATURE_INSTRUCT.",
        arch_name(model));
    params.prompt = nullptr;
  }
  if (!non_empty(params.prefix)) params.prefix = nullptr;

  const Tokenizer* tok = model.tokenizer();
  if (tok == nullptr) return ZELCOR_OK;
  for (int32_t i = 0; i < params.n_vocabulary; ++i) {
    if (zelcor_status status = reject_control_tokens(*tok, params.vocabulary[i], "vocabulary")) return status;
  }
  if (params.prompt != nullptr) {
    if (zelcor_status status = reject_control_tokens(*tok, params.prompt, "prompt")) return status;
  }
  if (params.prefix != nullptr) return reject_control_tokens(*tok, params.prefix, "prefix");
  return ZELCOR_OK;
}

zelcor_status check_extension(const zelcor_model* model, int kind, const zelcor_ext_header& ext) {
  if (ext.struct_size < kExtHeaderSize) return ZELCOR_ERR_STRUCT_SIZE;
  if (model == nullptr || model->ops == nullptr || model->ops->accepts_ext == nullptr ||
      !model->ops->accepts_ext(model, kind, ext.tag)) {
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  return ZELCOR_OK;
}

}  // namespace zelcor
