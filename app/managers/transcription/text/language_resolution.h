#pragma once

// From the user's language choice to what a run asks of a model, and to where the output's
// language came from.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/model_info.h"
#include "managers/transcription/text/language_source.h"

namespace quorvel::managers::transcription {

// The selected language mapped onto the languages of a model record: the list's own entry for
// the same primary subtag (direct before alias), else "auto" when the model detects languages,
// else its English entry, else its first entry ("zh-Hans" and "zh-Hant" shortened to "zh").
// No record, or a record without languages, leaves the selection unchanged.
std::string resolve_language_for_record(std::string_view selected_language,
                                        const std::optional<catalog::ModelInfo>& record);

// The same, looking the record up in anything with get_model_info(id) (the model manager).
template <typename ModelRecords>
std::string resolve_language_for_model(std::string_view selected_language, const ModelRecords& models,
                                       std::string_view model_id) {
  return resolve_language_for_record(selected_language, models.get_model_info(model_id));
}

struct RunLanguageChoice {
  // Absent: the engine detects the language.
  std::optional<std::string> language;
  std::optional<std::string> target_language;
  bool translate = false;
  bool operator==(const RunLanguageChoice&) const = default;
};

// What a worker run asks for. The language is used only when the model lists it exactly; the
// shortened "zh" also stands for the model's "zh-Hans" or "zh-Hant" entry.
RunLanguageChoice choose_run_language(bool translate_to_english, std::string_view language,
                                      const std::vector<std::string>& model_languages, bool model_can_translate);

LanguageSource classify_language_source(std::string_view selected_language,
                                        const std::optional<std::string>& requested_language,
                                        const std::vector<std::string>& model_languages, bool translated);

}  // namespace quorvel::managers::transcription
