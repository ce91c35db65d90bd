#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine_supervisor/protocol/response.h"

namespace quorvel::managers::transcription {

// One engine result before post-processing.
struct RunOutcome {
  std::string text;
  // The languages of the model that ran.
  std::vector<std::string> model_languages;
  // The language the engine was asked to use; none when it detected the language.
  std::optional<std::string> requested_language;
  // The language the engine reported.
  std::optional<std::string> detected_language;
  bool translated = false;
  // The engine already received the custom words as its prompt.
  bool custom_words_as_prompt = false;
  // Set when the engine stopped early on (a piece of) the recording and its text is incomplete.
  std::optional<engine_supervisor::EarlyStop> early_stop;
};

}  // namespace quorvel::managers::transcription
