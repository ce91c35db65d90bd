#include "models/voxtral/voxtral_prompt.h"

#include <stdexcept>
#include <string_view>

#include "core/api/log.h"
#include "models/voxtral/voxtral_model.h"

namespace zelcor::voxtral {
namespace {

// The placeholders' frame: the ids before them, A placeholders, and the room for the rest.
void begin_prompt(const VoxtralModel& model, int32_t n_audio, VoxtralPrompt& out) {
  out = VoxtralPrompt{};
  out.ids = {model.ids.bos, model.ids.inst, model.ids.begin_audio};
  out.ids.insert(out.ids.end(), static_cast<size_t>(n_audio), model.hp.audio_token_id);
  out.prefix = kPromptPrefix;
}

void end_prompt(int32_t n_audio, VoxtralPrompt& out) {
  out.suffix = static_cast<int32_t>(out.ids.size()) - n_audio - kPromptPrefix;
}

}  // namespace

std::string translation_target_name(const char* target) {
  if (target == nullptr || target[0] == '\0') return "English";
  const std::string_view code = target;
  struct Name {
    std::string_view code, name;
  };
  static constexpr Name kNames[] = {{"en", "English"}, {"fr", "French"},  {"de", "German"},
                                    {"es", "Spanish"}, {"it", "Italian"}, {"pt", "Portuguese"},
                                    {"nl", "Dutch"},   {"hi", "Hindi"}};
  for (const Name& n : kNames) {
    if (n.code == code) return std::string(n.name);
  }
  return std::string(code);
}

bool build_instruction(const zelcor_run_params* params, std::string& out) {
  out.clear();
  if (params == nullptr) return false;
  if (params->task == ZELCOR_TASK_TRANSLATE) {
    out = "Translate this to " + translation_target_name(params->target_language) + ".";
    return true;
  }
  if (params->task == ZELCOR_TASK_INSTRUCT && params->prompt != nullptr && params->prompt[0] != '\0') {
    out = params->prompt;
    return true;
  }
  return false;
}

int build_instruct_prompt(const VoxtralModel& model, const std::string& instruction, int32_t n_audio,
                          VoxtralPrompt& out) {
  begin_prompt(model, n_audio, out);
  std::vector<int32_t> text;
  zelcor_status status = ZELCOR_ERR_INVALID_ARGUMENT;
  try {
    status = model.vocab.encode_prompt_text(instruction, text, "prompt");
  } catch (const std::invalid_argument&) {
  }
  if (status != ZELCOR_OK) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral: failed to encode instruction text");
    return status;
  }
  out.ids.insert(out.ids.end(), text.begin(), text.end());
  out.ids.push_back(model.ids.inst_end);
  end_prompt(n_audio, out);
  return ZELCOR_OK;
}

int build_transcription_prompt(const VoxtralModel& model, const char* language, int32_t n_audio,
                               VoxtralPrompt& out) {
  begin_prompt(model, n_audio, out);
  out.ids.push_back(model.ids.inst_end);
  if (language != nullptr && language[0] != '\0') {
    const std::string text = std::string("lang:") + language;
    std::vector<int32_t> ids;
    zelcor_status status = ZELCOR_ERR_INVALID_ARGUMENT;
    try {
      status = model.vocab.encode(text, ids);
    } catch (const std::invalid_argument&) {
    }
    if (status != ZELCOR_OK) {
      log_printf(ZELCOR_LOG_ERROR, "voxtral: failed to encode \"%s\"", text.c_str());
      return status;
    }
    out.ids.insert(out.ids.end(), ids.begin(), ids.end());
  }
  out.ids.push_back(model.ids.transcribe);
  end_prompt(n_audio, out);
  return ZELCOR_OK;
}

int build_prompt(const VoxtralModel& model, const std::string& instruction, const zelcor_run_params* params,
                 int32_t n_audio, VoxtralPrompt& out) {
  if (!instruction.empty()) return build_instruct_prompt(model, instruction, n_audio, out);
  return build_transcription_prompt(model, params != nullptr ? params->language : nullptr, n_audio, out);
}

}  // namespace zelcor::voxtral
