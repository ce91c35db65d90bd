#include "managers/transcription/text/repetition_collapse.h"

#include <gtest/gtest.h>

#include "managers/transcription/text/whitespace_cleanup.h"

namespace quorvel::managers::transcription {
namespace {

TEST(CollapseRepetitions, RunsOfThreeOrMoreLetterWordsBecomeOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"the the the cat", "the cat"},
      {"the the cat", "the the cat"},
      {"no no no!", "no no no!"},
      {"The the THE the cat", "The cat"},
      {"ΣΟΣ Σος σος end", "ΣΟΣ end"},
      {"das das das Haus", "das Haus"},
      {"42 42 42", "42 42 42"},
      {"a  b\t\tc", "a b c"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(collapse_repetitions(text), expected) << text;
}

TEST(CleanWhitespace, CollapsesRunsAndTrims) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  a   b  ", "a b"},
      {"a\nb", "a\nb"},
      {"a\n\tb", "a b"},
      {"a\u3000\u3000b\u00a0", "a b"},
      {" \t\n ", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(clean_whitespace(text), expected) << text;
}

}  // namespace
}  // namespace quorvel::managers::transcription
