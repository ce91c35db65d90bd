#include "managers/transcription/text/text_language_detection.h"

#include <array>
#include <cstdio>
#include <limits>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include "managers/transcription/text/language_code.h"

namespace quorvel::managers::transcription {

namespace {

bool is_chinese_subtag(std::string_view subtag) { return subtag == "zh" || subtag == "yue"; }

bool candidate_matches(const std::string& candidate, CLD2::Language detected) {
  const std::string subtag(canonical_subtag(primary_subtag(candidate)));
  if (is_chinese_subtag(subtag)) return detected == CLD2::CHINESE || detected == CLD2::CHINESE_T;
  const auto language = CLD2::GetLanguageFromName(subtag.c_str());
  return language != CLD2::UNKNOWN_LANGUAGE && language == detected;
}

bool is_known(CLD2::Language language) {
  return language != CLD2::UNKNOWN_LANGUAGE && language != CLD2::TG_UNKNOWN_LANGUAGE;
}

}  // namespace

std::optional<std::string> Cld2LanguageDetector::detect(std::string_view text,
                                                        const std::vector<std::string>& candidates) const {
  if (text.empty() || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
  std::array<CLD2::Language, 3> top{CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
  std::array<int, 3> percent{};
  std::array<double, 3> score{};
  int text_bytes = 0;
  bool reliable = false;
  int valid_prefix = 0;
  // Best effort: dictations are often too short for a confident answer.
  CLD2::ExtDetectLanguageSummaryCheckUTF8(text.data(), static_cast<int>(text.size()), true, &hints,
                                          CLD2::kCLDFlagBestEffort, top.data(), percent.data(), score.data(),
                                          nullptr, &text_bytes, &reliable, &valid_prefix);
  if (static_cast<std::size_t>(valid_prefix) != text.size()) return std::nullopt;
  for (const auto language : top) {
    if (!is_known(language)) continue;
    if (candidates.empty()) return std::string(CLD2::LanguageCode(language));
    for (const auto& candidate : candidates) {
      if (candidate_matches(candidate, language)) return candidate;
    }
  }
  return std::nullopt;
}

const TextLanguageDetector& default_text_language_detector() {
  static const Cld2LanguageDetector detector;
  return detector;
}

}  // namespace quorvel::managers::transcription
