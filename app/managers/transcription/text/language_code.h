#pragma once

// Language codes such as "de", "fr_CA" or "zh-Hans"; "auto" asks for automatic detection.
// Comparisons are exact and case-sensitive.

#include <string_view>

namespace quorvel::managers::transcription {

inline constexpr std::string_view kAutoLanguage = "auto";

// The part before the first "-" or "_"; the whole code when it has neither.
std::string_view primary_subtag(std::string_view code);
// A primary subtag with the aliases applied: "fil" counts as "tl", "nb" as "no".
std::string_view canonical_subtag(std::string_view subtag);

}  // namespace quorvel::managers::transcription
