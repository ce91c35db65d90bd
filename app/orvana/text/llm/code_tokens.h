#pragma once

// Code-like tokens of a transcript (version numbers, paths, camelCase and snake_case identifiers,
// file and dotted names) that a cleaned answer must keep.
//
//   find_code_tokens("open /usr/local/bin and fix useEffect in app.ts")
//     == {"/usr/local/bin", "useEffect", "app.ts"}

#include <string>
#include <string_view>
#include <vector>

#include "managers/transcription/text/text_pattern.h"

namespace quorvel::orvana::text::llm {

// Compiled on first use and shared by every thread.
const managers::transcription::TextPattern& code_token_pattern();

// The matches in order of appearance, each text once.
std::vector<std::string> find_code_tokens(std::string_view text);

// The tokens of the transcript that the answer does not contain, in order of their first match.
std::vector<std::string> missing_code_tokens(std::string_view transcript, std::string_view answer);

}  // namespace quorvel::orvana::text::llm
