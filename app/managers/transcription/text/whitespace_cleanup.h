#pragma once

#include <string>
#include <string_view>

namespace quorvel::managers::transcription {

// Every run of two or more whitespace characters becomes one space; the ends are trimmed.
std::string clean_whitespace(std::string_view text);

}  // namespace quorvel::managers::transcription
