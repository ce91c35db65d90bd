// Spacing normalisation and glossary spelling.

#include <gtest/gtest.h>

#include "orvana/text/glossary_spelling.h"
#include "orvana/text/transcript_spacing.h"

namespace quorvel::orvana::text {
namespace {

TEST(TranscriptSpacing, RunsOfSpacesAndTabsBecomeOneSpaceOrVanish) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  hello   world \t", "hello world"},
      {"你好 世界", "你好世界"},
      {"你好 world", "你好 world"},
      {"Hello ，world", "Hello，world"},
      {"好 。", "好。"},
      {"《书》 and", "《书》and"},
      {"line one \n line two", "line one\nline two"},
      {"a\r b", "a\r b"},
      {"a \u00a0 b", "a \u00a0 b"},
      {"中\u3000 文", "中\u3000 文"},
      {"です ね", "ですね"},
      {"한국 어", "한국어"},
      {"𠀀 字", "𠀀字"},
      {"a\tb", "a b"},
      {"", ""},
      {"   ", ""},
      {"x \xff y", "x \xff y"},
  };
  for (const auto& [text, expected] : cases) {
    const std::string result = normalize_transcript_spaces(text);
    EXPECT_EQ(result, expected) << text;
    EXPECT_LE(result.size(), text.size()) << text;
  }
}

TEST(GlossaryTerm, QualifiesWhenItsCaseOrDigitsCarryMeaning) {
  for (const char* term : {"GitHub", "iOS", "macOS", "AWS", "Node.js", "GPT-4", "MP3", "open AI.x"}) {
    EXPECT_TRUE(glossary_term_qualifies(term)) << term;
  }
  for (const char* term : {"Kubernetes", "Claude Code", "café", "42", "", "github", ". 1"}) {
    EXPECT_FALSE(glossary_term_qualifies(term)) << term;
  }
}

TEST(GlossarySpelling, RestoresTheTermsSpellingWhereItIsAWordOfItsOwn) {
  struct Case {
    std::string text;
    std::vector<std::string> terms;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"push to github.", {"GitHub"}, "push to GitHub."},
      {"see github.com", {"GitHub"}, "see github.com"},
      {"mygithub and github_actions", {"GitHub"}, "mygithub and github_actions"},
      {"githubgithub", {"GitHub"}, "githubgithub"},
      {"GITHUB, github; Github!", {"GitHub"}, "GitHub, GitHub; GitHub!"},
      {"égithub", {"GitHub"}, "éGitHub"},
      {"I use NODE.JS daily", {"Node.js"}, "I use Node.js daily"},
      {"kubernetes", {"Kubernetes"}, "kubernetes"},
      {"macos rocks", {"macOS", "MacOS"}, "MacOS rocks"},
      {"on ios and ios-sim", {"iOS"}, "on iOS and ios-sim"},
      {"gpt-4 or gpt-4o", {"GPT-4"}, "GPT-4 or gpt-4o"},
      {"nothing here", {}, "nothing here"},
      {"github", {"", "café"}, "github"},
  };
  for (const Case& c : cases) {
    const std::string result = apply_glossary_spelling(c.text, c.terms);
    EXPECT_EQ(result, c.expected) << c.text;
    EXPECT_EQ(result.size(), c.text.size()) << c.text;
  }
}

}  // namespace
}  // namespace quorvel::orvana::text
