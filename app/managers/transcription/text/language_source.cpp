#include "managers/transcription/text/language_source.h"

#include "core/debug_text.h"

namespace quorvel::managers::transcription {

bool LanguageSource::carries_language() const {
  return kind == Kind::UserSelected || kind == Kind::ModelConstrained || kind == Kind::ModelDetected ||
         kind == Kind::TextDetected;
}

std::optional<std::string> LanguageSource::output_language() const {
  if (carries_language()) return language;
  if (kind == Kind::TranslatedToEnglish) return std::string("en");
  return std::nullopt;
}

std::string_view kind_name(LanguageSource::Kind kind) {
  switch (kind) {
    case LanguageSource::Kind::UserSelected: return "UserSelected";
    case LanguageSource::Kind::ModelConstrained: return "ModelConstrained";
    case LanguageSource::Kind::ModelDetected: return "ModelDetected";
    case LanguageSource::Kind::TextDetected: return "TextDetected";
    case LanguageSource::Kind::TranslatedToEnglish: return "TranslatedToEnglish";
    case LanguageSource::Kind::Unknown: return "Unknown";
  }
  return "Unknown";
}

std::string debug_text(const LanguageSource& source) {
  std::string out(kind_name(source.kind));
  if (source.carries_language()) out += "(" + core::debug_string(source.language) + ")";
  return out;
}

}  // namespace quorvel::managers::transcription
