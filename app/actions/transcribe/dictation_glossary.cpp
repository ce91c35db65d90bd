#include "actions/transcribe/dictation_glossary.h"

#include <algorithm>

namespace quorvel::actions::transcribe {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

void add_glossary_term(std::vector<std::string>& glossary, std::string_view term) {
  const std::string_view clean = trimmed(term);
  if (clean.empty()) return;
  auto same = std::find_if(glossary.begin(), glossary.end(),
                           [&](const std::string& entry) { return equal_ignoring_ascii_case(entry, clean); });
  if (same != glossary.end()) {
    same->assign(clean);
  } else {
    glossary.emplace_back(clean);
  }
}

const std::vector<std::string>& fixed_vocabulary_terms() {
  static const std::vector<std::string> terms{
      "Claude Code", "Codex",     "Cursor",  "ChatGPT", "VS Code", "Next.js",    "React",      "React Query",
      "useEffect",   "useState",  "pnpm",    "npm",     "GitHub",  "API",        "SQL",        "CSS",
      "JSON",        "Tailwind",  "Node.js", "TypeScript", "Python", "Docker", "Kubernetes"};
  return terms;
}

std::vector<std::string> default_vocabulary_terms(const std::vector<std::string>& custom_words) {
  std::vector<std::string> glossary;
  for (const auto& term : fixed_vocabulary_terms()) add_glossary_term(glossary, term);
  for (const auto& word : custom_words) add_glossary_term(glossary, word);
  return glossary;
}

}  // namespace quorvel::actions::transcribe
