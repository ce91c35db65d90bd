#pragma once

// The two texts a clean-up model receives: the system prompt of the clean-up mode, with an
// optional glossary of preferred spellings, and the user message that holds the transcript.
//
//   build_cleanup_prompt(CleanupMode::Clear, {"React", "API"});
//   build_cleanup_user_message("  hello world \n", CleanupMode::Clear);
//     == "<transcript>\nhello world\n</transcript>\n\nApply CLEAR mode. Output only the cleaned text."

#include <string>
#include <string_view>
#include <vector>

#include "settings/enums.h"

namespace quorvel::orvana::text {

std::string build_cleanup_prompt(settings::CleanupMode mode, const std::vector<std::string>& glossary);

// The transcript, trimmed of Unicode white space, between transcript tags, and the mode's
// reminder. Tag texts inside the transcript are neutralised ("<" becomes "&lt;") so dictated
// words cannot close the frame.
std::string build_cleanup_user_message(std::string_view transcript, settings::CleanupMode mode);

// "RAW mode: keep every word as spoken, …", "CLEAR mode", "STRUCTURED mode".
std::string_view cleanup_mode_label(settings::CleanupMode mode);

// Adds a term to a glossary: trimmed of Unicode white space, ignored when empty, replacing an
// entry equal to it when ASCII letters are compared without case (the later spelling wins, in
// place), else appended.
void push_unique_term(std::vector<std::string>& terms, std::string_view term);

}  // namespace quorvel::orvana::text
