#include "managers/transcription/text/custom_word_correction.h"

#include <gtest/gtest.h>

namespace quorvel::managers::transcription {
namespace {

struct CorrectionCase {
  const char* name;
  std::vector<std::string> custom_words;
  std::string text;
  std::string expected;
  double threshold = 0.18;
};

TEST(CorrectCustomWords, ReplacesMisheardWords) {
  const std::vector<CorrectionCase> cases = {
      {"sound-alike single word", {"Lexi"}, "talk to lexy now", "talk to Lexi now"},
      {"two-word window", {"Kubernetes"}, "we deploy on kuber netties today", "we deploy on Kubernetes today"},
      {"capitalised first word", {"Kubernetes"}, "Kuber netties rocks", "Kubernetes rocks"},
      {"upper-case window", {"Kubernetes"}, "KUBER NETTIES", "KUBERNETES"},
      {"punctuation around the window", {"Kubernetes"}, "(kuber netties).", "(Kubernetes)."},
      {"comma inside the window", {"Kubernetes"}, "kuber, netties", "kuber, netties"},
      {"non-ASCII custom word unused", {"Zürich"}, "zurich is nice", "zurich is nice"},
      {"Chinese custom word unused", {"北京"}, "bei jing 北京", "bei jing 北京"},
      {"ampersand key rd", {"R&D"}, "the R D team", "the R&D team"},
      {"ampersand key randd", {"R&D"}, "the R and D team", "the R&D team"},
      {"whitespace rejoined", {"Lexi"}, "  talk\tto\n lexy ", "talk to Lexi"},
      {"stored case kept in lower-case text", {"iPhone"}, "my iphone", "my iPhone"},
      {"first character upper-cased, rest as stored", {"iPhone"}, "My Iphone", "My IPhone"},
      {"punctuated custom word upper-cased", {"Node.js"}, "use NODE JS", "use NODE.JS"},
      {"punctuated custom word as stored", {"Node.js"}, "use node js", "use Node.js"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(correct_custom_words(c.text, c.custom_words, c.threshold), c.expected) << c.name;
  }
}

TEST(CorrectCustomWords, OneWrongLetterOfFivePassesOnlyWhenTheySoundAlike) {
  // 'hallo' against 'hello': distance 1, score 0.2, codes both h400: 0.06.
  EXPECT_EQ(correct_custom_words("hallo", {"hello"}, 0.18), "hello");
  // 'turbq' against 'turbo': score 0.2 and different codes, so only a higher threshold accepts it.
  EXPECT_EQ(phonetic_code("turbo"), "t610");
  EXPECT_EQ(phonetic_code("turbq"), "t612");
  EXPECT_EQ(correct_custom_words("turbq", {"turbo"}, 0.18), "turbq");
  EXPECT_EQ(correct_custom_words("turbq", {"turbo"}, 0.21), "turbo");
}

TEST(CorrectCustomWords, EqualScoresKeepTheEarlierWordAndTheLongerWindow) {
  // 'lexa' and 'lexo' both differ from 'lexy' by one letter with the same code.
  EXPECT_EQ(correct_custom_words("lexy", {"Lexa", "Lexo"}, 0.18), "Lexa");
  // Windows 'lexy' and 'lexy ...' have the same key: the two-word window wins.
  EXPECT_EQ(correct_custom_words("lexy ...", {"Lexi"}, 0.18), "Lexi...");
}

TEST(CorrectCustomWords, LongKeysAreNotTried) {
  const std::string word(51, 'a');
  EXPECT_EQ(correct_custom_words(word, {word}, 0.18), word);
  const std::string fifty(50, 'a');
  EXPECT_EQ(correct_custom_words(fifty, {"X" + fifty.substr(1)}, 0.18), "X" + fifty.substr(1));
}

TEST(CustomWordCandidates, KeysFollowTheStoredOrder) {
  const std::vector<CustomWordCandidate> expected = {{"rd", 0}, {"randd", 0}, {"lexi", 1}, {"and", 3}};
  EXPECT_EQ(custom_word_candidates({"R&D", "Lexi", "Zürich", "&"}), expected);
}

TEST(NormalizeWord, KeepsLettersAndDigitsLowerCased) {
  EXPECT_EQ(normalize_word("Kuber-Netties2!"), "kubernetties2");
  EXPECT_EQ(normalize_word("ZÜRICH"), "zürich");
  EXPECT_EQ(normalize_word("İ"), "i\xCC\x87");
  EXPECT_EQ(normalize_word("...").size(), 0u);
}

TEST(PhoneticCode, FollowsTheSoundexRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"lexy", "l200"}, {"lexi", "l200"}, {"kubernetties", "k165"}, {"kubernetes", "k165"},
      {"a", "a000"},    {"ashcraft", "a261"}, {"pfister", "p123"}, {"tymczak", "t522"},
  };
  for (const auto& [key, code] : cases) EXPECT_EQ(phonetic_code(key), code) << key;
}

TEST(LevenshteinDistance, CountsInsertionsDeletionsAndSubstitutions) {
  EXPECT_EQ(levenshtein_distance("kubernetties", "kubernetes"), 2u);
  EXPECT_EQ(levenshtein_distance("", "abc"), 3u);
  EXPECT_EQ(levenshtein_distance("kitten", "sitting"), 3u);
  EXPECT_EQ(levenshtein_distance("same", "same"), 0u);
}

}  // namespace
}  // namespace quorvel::managers::transcription
