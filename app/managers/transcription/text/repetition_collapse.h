#pragma once

#include <string>
#include <string_view>

namespace quorvel::managers::transcription {

// A run of three or more equal words (ignoring letter case, letters only) becomes its first
// word; the words are rejoined with single spaces.
std::string collapse_repetitions(std::string_view text);

}  // namespace quorvel::managers::transcription
