#pragma once

// The options of one batch run in the engine worker.

#include <optional>
#include <string>
#include <vector>

#include "engine_supervisor/protocol/request.h"
#include "managers/transcription/text/language_resolution.h"

namespace quorvel::managers::transcription {

// The custom words in their order, joined with ", ", for a Whisper model; none otherwise or
// when there are no custom words.
std::optional<std::string> whisper_initial_prompt(bool whisper_model, const std::vector<std::string>& custom_words);

// Transcribe or translate as the language choice says, automatic timestamps, engine defaults
// for everything else, and the prompt as Whisper options.
engine_supervisor::RunOptions worker_run_options(const RunLanguageChoice& choice,
                                                 std::optional<std::string> initial_prompt);

}  // namespace quorvel::managers::transcription
