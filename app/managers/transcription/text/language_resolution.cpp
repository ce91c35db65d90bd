#include "managers/transcription/text/language_resolution.h"

#include <algorithm>

#include "managers/transcription/text/language_code.h"

namespace quorvel::managers::transcription {

namespace {

bool is_shortened_chinese(std::string_view code) { return code == "zh-Hans" || code == "zh-Hant"; }

}  // namespace

std::string resolve_language_for_record(std::string_view selected_language,
                                        const std::optional<catalog::ModelInfo>& record) {
  if (!record || record->supported_languages.empty()) return std::string(selected_language);
  const auto& languages = record->supported_languages;

  if (selected_language != kAutoLanguage) {
    const auto wanted = primary_subtag(selected_language);
    for (const auto& entry : languages) {
      if (primary_subtag(entry) == wanted) return entry;
    }
    const auto wanted_alias = canonical_subtag(wanted);
    for (const auto& entry : languages) {
      if (canonical_subtag(primary_subtag(entry)) == wanted_alias) return entry;
    }
  }
  if (record->supports_language_detection) return std::string(kAutoLanguage);
  for (const auto& entry : languages) {
    if (primary_subtag(entry) == "en") return entry;
  }
  const auto& first = languages.front();
  return is_shortened_chinese(first) ? std::string("zh") : first;
}

RunLanguageChoice choose_run_language(bool translate_to_english, std::string_view language,
                                      const std::vector<std::string>& model_languages, bool model_can_translate) {
  RunLanguageChoice choice;
  if (language != kAutoLanguage) {
    if (std::find(model_languages.begin(), model_languages.end(), language) != model_languages.end()) {
      choice.language = std::string(language);
    } else if (language == "zh") {
      const auto entry = std::find_if(model_languages.begin(), model_languages.end(), is_shortened_chinese);
      if (entry != model_languages.end()) choice.language = *entry;
    }
  }
  if (translate_to_english && model_can_translate && choice.language != "en") {
    choice.target_language = "en";
    choice.translate = true;
  }
  return choice;
}

LanguageSource classify_language_source(std::string_view selected_language,
                                        const std::optional<std::string>& requested_language,
                                        const std::vector<std::string>& model_languages, bool translated) {
  if (translated) return LanguageSource::translated_to_english();
  if (requested_language && !requested_language->empty() && *requested_language != kAutoLanguage) {
    if (selected_language != kAutoLanguage &&
        canonical_subtag(primary_subtag(selected_language)) == canonical_subtag(primary_subtag(*requested_language))) {
      return LanguageSource::user_selected(*requested_language);
    }
    return LanguageSource::model_constrained(*requested_language);
  }
  if (model_languages.size() == 1) return LanguageSource::model_constrained(model_languages.front());
  return LanguageSource::unknown();
}

}  // namespace quorvel::managers::transcription
