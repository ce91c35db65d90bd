#pragma once

// Removal of filler words ("uh", "um", ...) as whole words in any letter case, each with one
// comma or full stop right after it; a removed filler that began a sentence passes its capital
// on to the next word.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::managers::transcription {

// The built-in words followed by the extra ones of the language's primary subtag.
std::vector<std::string> builtin_filler_words(const std::optional<std::string>& language);
// "(?i)\b<word, escaped>\b[,.]?".
std::string filler_pattern(std::string_view word);

// Removes the given custom filler words when present, else the built-in ones for the language.
// A word whose pattern does not compile is skipped. The whitespace around a filler stays.
std::string remove_filler_words(std::string_view text, const std::optional<std::vector<std::string>>& custom_words,
                                const std::optional<std::string>& language);

}  // namespace quorvel::managers::transcription
