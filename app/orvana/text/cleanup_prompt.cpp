#include "orvana/text/cleanup_prompt.h"

#include <algorithm>
#include <array>

#include "orvana/text/cleanup_prompt_texts.h"
#include "orvana/text/unicode_trim.h"

namespace quorvel::orvana::text {

namespace {

using settings::CleanupMode;

constexpr std::size_t kPromptCapacity = 4096;

std::string_view mode_block(CleanupMode mode) {
  const CleanupPromptTexts& texts = cleanup_prompt_texts();
  switch (mode) {
    case CleanupMode::Raw:
      return texts.raw_block;
    case CleanupMode::Clear:
      return texts.clear_block;
    case CleanupMode::Structured:
      return texts.structured_block;
  }
  return texts.clear_block;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Both transcript tags with their "<" escaped, wherever they appear in any ASCII case.
std::string neutralise_transcript_tags(std::string_view text) {
  constexpr std::array<std::string_view, 2> kTags = {"<transcript>", "</transcript>"};
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    bool replaced = false;
    for (const std::string_view tag : kTags) {
      if (equal_ignoring_ascii_case(text.substr(at, tag.size()), tag)) {
        out += "&lt;";
        out.append(text.substr(at + 1, tag.size() - 1));
        at += tag.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[at++];
  }
  return out;
}

}  // namespace

std::string_view cleanup_mode_label(CleanupMode mode) {
  switch (mode) {
    case CleanupMode::Raw:
      return "RAW mode: keep every word as spoken, including fillers and both sides of any self-correction";
    case CleanupMode::Clear:
      return "CLEAR mode";
    case CleanupMode::Structured:
      return "STRUCTURED mode";
  }
  return "CLEAR mode";
}

std::string build_cleanup_prompt(CleanupMode mode, const std::vector<std::string>& glossary) {
  const CleanupPromptTexts& texts = cleanup_prompt_texts();
  std::string prompt;
  prompt.reserve(kPromptCapacity);
  prompt += texts.introduction;
  prompt += "\n\n";
  prompt += mode_block(mode);
  if (!glossary.empty()) {
    prompt += "\n\n";
    prompt += texts.glossary_heading;
    prompt += '\n';
    for (std::size_t i = 0; i < glossary.size(); ++i) {
      if (i > 0) prompt += ", ";
      prompt += glossary[i];
    }
  }
  prompt += "\n\n";
  prompt += mode == CleanupMode::Raw ? texts.raw_examples : texts.clear_examples;
  prompt += "\n\n";
  prompt += texts.output_rule;
  return prompt;
}

std::string build_cleanup_user_message(std::string_view transcript, CleanupMode mode) {
  std::string message = "<transcript>\n";
  message += neutralise_transcript_tags(trim_unicode_whitespace(transcript));
  message += "\n</transcript>\n\nApply ";
  message += cleanup_mode_label(mode);
  message += ". Output only the cleaned text.";
  return message;
}

void push_unique_term(std::vector<std::string>& terms, std::string_view term) {
  const std::string_view trimmed = trim_unicode_whitespace(term);
  if (trimmed.empty()) return;
  for (std::string& existing : terms) {
    if (equal_ignoring_ascii_case(existing, trimmed)) {
      existing = std::string(trimmed);
      return;
    }
  }
  terms.emplace_back(trimmed);
}

}  // namespace quorvel::orvana::text
