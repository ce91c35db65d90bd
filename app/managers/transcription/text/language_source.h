#pragma once

// Where a transcript's language came from.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel::managers::transcription {

struct LanguageSource {
  enum class Kind { UserSelected, ModelConstrained, ModelDetected, TextDetected, TranslatedToEnglish, Unknown };

  Kind kind = Kind::Unknown;
  // Set for the first four kinds only.
  std::string language;

  static LanguageSource user_selected(std::string language) { return {Kind::UserSelected, std::move(language)}; }
  static LanguageSource model_constrained(std::string language) {
    return {Kind::ModelConstrained, std::move(language)};
  }
  static LanguageSource model_detected(std::string language) { return {Kind::ModelDetected, std::move(language)}; }
  static LanguageSource text_detected(std::string language) { return {Kind::TextDetected, std::move(language)}; }
  static LanguageSource translated_to_english() { return {Kind::TranslatedToEnglish, {}}; }
  static LanguageSource unknown() { return {Kind::Unknown, {}}; }

  bool carries_language() const;
  // The language the output is in: the carried code, "en" for a translation, none when unknown.
  std::optional<std::string> output_language() const;

  bool operator==(const LanguageSource&) const = default;
};

std::string_view kind_name(LanguageSource::Kind kind);
// `UserSelected("de")`, `TranslatedToEnglish`, `Unknown`.
std::string debug_text(const LanguageSource& source);

}  // namespace quorvel::managers::transcription
