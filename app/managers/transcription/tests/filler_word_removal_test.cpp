#include "managers/transcription/text/filler_word_removal.h"

#include <gtest/gtest.h>

namespace quorvel::managers::transcription {
namespace {

using Words = std::optional<std::vector<std::string>>;

struct FillerCase {
  const char* name;
  std::string text;
  Words custom;
  std::optional<std::string> language;
  std::string expected;
};

TEST(RemoveFillerWords, RemovesWholeWordsWithTheirPunctuation) {
  const std::vector<FillerCase> cases = {
      {"sentence start capitalises", "Um, so we go.", std::nullopt, "en", " So we go."},
      {"mid-sentence comma", "I think, uh, yes", std::nullopt, "en", "I think,  yes"},
      {"upper case mid-sentence", "and UH then", std::nullopt, "en", "and  then"},
      {"after a full stop", "Done. Uh, next", std::nullopt, "en", "Done.  Next"},
      {"after an ellipsis", "wait… Hmm. ok", std::nullopt, std::nullopt, "wait…  Ok"},
      {"lower-case filler never capitalises", "Done. uh next", std::nullopt, "en", "Done.  next"},
      {"capital waits past a segment without letters", "Uh, - uh so", std::nullopt, std::nullopt, " -  So"},
      {"whole words only", "uhhuh hum", std::nullopt, "en", "uhhuh hum"},
      {"English extras need en", "um ok", std::nullopt, "de", "um ok"},
      {"English extras on en-GB", "um ok", std::nullopt, "en-GB", " ok"},
      {"subtag compared case-sensitively", "um ok", std::nullopt, "EN", "um ok"},
      {"German extras", "Äh, also ähm gut", std::nullopt, "de", " Also  gut"},
      {"French extras", "euh oui", std::nullopt, "fr", " oui"},
      {"Cyrillic built-ins in any case", "ХМ, да ммм", std::nullopt, std::nullopt, " Да "},
      {"no language, built-ins only", "eh uh", std::nullopt, std::nullopt, "eh "},
      {"custom list replaces the built-ins", "uh like yeah", Words{{"like"}}, "en", "uh  yeah"},
      {"empty custom list removes nothing", "uh um", Words{std::vector<std::string>{}}, "en", "uh um"},
      {"escaped dot", "c.d cxd", Words{{"c.d"}}, std::nullopt, " cxd"},
      {"escaped bar", "a|b and a", Words{{"a|b"}}, std::nullopt, " and a"},
      {"escaped word matches literally", "you know, I mean", Words{{"you know"}}, std::nullopt, " I mean"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remove_filler_words(c.text, c.custom, c.language), c.expected) << c.name;
  }
}

TEST(RemoveFillerWords, SkipsACustomWordWhosePatternDoesNotCompile) {
  // Malformed UTF-8 cannot compile in UTF mode; the next word still applies.
  EXPECT_EQ(remove_filler_words("so uh well", Words{{"\xFF", "uh"}}, std::nullopt), "so  well");
}

TEST(BuiltinFillerWords, ListsTheSharedWordsThenTheLanguagesExtras) {
  const auto words = builtin_filler_words(std::string("de-AT"));
  ASSERT_EQ(words.size(), 15u);
  EXPECT_EQ(words.front(), "uh");
  EXPECT_EQ(words[12], "ммм");
  EXPECT_EQ(words[13], "äh");
  EXPECT_EQ(words[14], "ähm");
  EXPECT_EQ(filler_pattern("a.b"), "(?i)\\ba\\.b\\b[,.]?");
}

}  // namespace
}  // namespace quorvel::managers::transcription
