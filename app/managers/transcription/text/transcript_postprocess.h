#pragma once

// The text filters every local transcript passes through: Chinese script, custom words, filler
// words, stuttered repetitions and whitespace. A fault in any of them leaves the raw text.

#include <string>
#include <string_view>
#include <vector>

#include "managers/transcription/text/chinese_script_conversion.h"
#include "managers/transcription/text/language_source.h"
#include "managers/transcription/text/text_language_detection.h"
#include "settings/app_settings.h"

namespace quorvel::managers::transcription {

// What post-processing calls out to.
struct PostprocessServices {
  const TextLanguageDetector& detector;
  ScriptConverters& converters;
};

// The process-wide CLD2 detector and OpenCC converters.
PostprocessServices default_postprocess_services();

// `custom_words_as_prompt`: the engine already received the custom words as its prompt, so
// they are not corrected again. `model_languages` are the candidates of text detection when the
// source tells no language.
std::string postprocess_transcription(std::string_view text, const settings::AppSettings& settings,
                                      bool custom_words_as_prompt, const LanguageSource& source,
                                      const std::vector<std::string>& model_languages);
std::string postprocess_transcription(std::string_view text, const settings::AppSettings& settings,
                                      bool custom_words_as_prompt, const LanguageSource& source,
                                      const std::vector<std::string>& model_languages,
                                      const PostprocessServices& services);

}  // namespace quorvel::managers::transcription
