#pragma once

// The glossary of a dictation: the fixed developer vocabulary followed by the user's own words.
//
//   auto terms = default_vocabulary_terms({"react", "Kubernetes"});
//   // "React" keeps its place but is spelled "react"; "Kubernetes" is appended.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::actions::transcribe {

// Adds a term trimmed of white space: nothing when blank; a term equal to one already present
// (ASCII case ignored) replaces that entry's text in place; anything else is appended.
void add_glossary_term(std::vector<std::string>& glossary, std::string_view term);

// The 23 fixed terms, then every custom word, each through add_glossary_term.
std::vector<std::string> default_vocabulary_terms(const std::vector<std::string>& custom_words);

// The fixed terms in their order.
const std::vector<std::string>& fixed_vocabulary_terms();

}  // namespace quorvel::actions::transcribe
