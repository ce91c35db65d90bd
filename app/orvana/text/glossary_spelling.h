#pragma once

// The glossary's spelling of terms whose case carries meaning (GitHub, iOS, Node.js, GPT-4),
// restored wherever such a term stands as a word of its own, comparing ASCII letters without
// case. Only the case of ASCII letters changes, so the result has the text's length.
//
//   apply_glossary_spelling("push to github.", {"GitHub"}) == "push to GitHub."
//   apply_glossary_spelling("see github.com", {"GitHub"}) == "see github.com"

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::orvana::text {

// ASCII only, with a letter, and with a digit, a full stop or an upper-case letter after the
// first character of one of its space-separated words.
bool glossary_term_qualifies(std::string_view term);

// Terms apply in list order, each to the result of the one before.
std::string apply_glossary_spelling(std::string_view text, const std::vector<std::string>& terms);

}  // namespace quorvel::orvana::text
