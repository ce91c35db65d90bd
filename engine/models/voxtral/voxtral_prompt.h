#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zelcor.h"

// The instruction-style prompt whose audio placeholders receive the audio embeddings:
//   transcribe:         bos [INST] [BEGIN_AUDIO] audio x A [/INST] (ids of "lang:<code>") [TRANSCRIBE]
//   translate/instruct: bos [INST] [BEGIN_AUDIO] audio x A (ids of the instruction) [/INST]
namespace zelcor::voxtral {

struct VoxtralModel;

// The ids of bos, "[INST]" and "[BEGIN_AUDIO]", which come before the audio.
inline constexpr int32_t kPromptPrefix = 3;

struct VoxtralPrompt {
  std::vector<int32_t> ids;
  int32_t prefix = 0;  // ids before the audio placeholders
  int32_t suffix = 0;  // ids after them
};

// The language a translation is asked into, by the run's target code: English when there is none,
// the name of a few known codes, else the code itself.
std::string translation_target_name(const char* target);

// The instruction of a run: "Translate this to <name>." for a translation, the prompt text for an
// instruct run that has one; false (and `out` empty) otherwise, also without parameters.
bool build_instruction(const zelcor_run_params* params, std::string& out);

// 0, or the encoder's status after "voxtral: failed to encode instruction text".
int build_instruct_prompt(const VoxtralModel& model, const std::string& instruction, int32_t n_audio,
                          VoxtralPrompt& out);

// `language` may be null or empty (then no language ids). 0, or the encoder's status after
// "voxtral: failed to encode \"lang:<code>\"".
int build_transcription_prompt(const VoxtralModel& model, const char* language, int32_t n_audio,
                               VoxtralPrompt& out);

// The run's prompt: the instruct layout when `instruction` is not empty, else the transcription
// layout with the run's language.
int build_prompt(const VoxtralModel& model, const std::string& instruction, const zelcor_run_params* params,
                 int32_t n_audio, VoxtralPrompt& out);

}  // namespace zelcor::voxtral
