#pragma once

// The fixed texts of the clean-up prompt, byte for byte; none ends with a line feed.

#include <string_view>

namespace quorvel::orvana::text {

struct CleanupPromptTexts {
  std::string_view introduction;
  std::string_view raw_block;
  std::string_view clear_block;
  std::string_view structured_block;
  std::string_view glossary_heading;
  std::string_view raw_examples;
  std::string_view clear_examples;
  std::string_view output_rule;
};

const CleanupPromptTexts& cleanup_prompt_texts();

}  // namespace quorvel::orvana::text
