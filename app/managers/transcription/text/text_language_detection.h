#pragma once

// Text language detection limited to a list of candidate languages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::managers::transcription {

class TextLanguageDetector {
 public:
  virtual ~TextLanguageDetector() = default;
  // The detected language as the candidate list writes it, or none. With a non-empty list only
  // its languages are considered; an empty list admits every language the detector knows.
  virtual std::optional<std::string> detect(std::string_view text,
                                            const std::vector<std::string>& candidates) const = 0;
};

// CLD2's three best guesses for the text, filtered by the candidates in that order. A candidate
// is matched by its primary subtag after the aliases ("fil" is "tl", "nb" is "no"); "zh" and
// "yue" both stand for simplified and traditional Chinese.
class Cld2LanguageDetector final : public TextLanguageDetector {
 public:
  std::optional<std::string> detect(std::string_view text,
                                    const std::vector<std::string>& candidates) const override;
};

const TextLanguageDetector& default_text_language_detector();

}  // namespace quorvel::managers::transcription
