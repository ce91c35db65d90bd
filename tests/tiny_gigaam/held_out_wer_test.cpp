// Real synthesised speech of voices the model never heard in training, recognised end to end
// through the C interface: the word error rate over 50 sentences stays below 5%.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tiny_gigaam_support.h"

namespace quorvel::tiny_gigaam {
namespace {

constexpr int kSentences = 50;
constexpr int kSeed = 5050;
constexpr double kMaxWordErrorRate = 0.05;

TEST(TinyGigaamHeldOut, WordErrorRateOfFiftyHeldOutSentencesIsBelowFivePercent) {
  TempDir dir("tiny_gigaam_speech_");
  ASSERT_FALSE(dir.path().empty());
  const std::vector<Utterance> utterances = synthesize_held_out(dir.path(), kSentences, kSeed);
  ASSERT_EQ(utterances.size(), static_cast<size_t>(kSentences)) << "sentence generator failed";

  Recognizer recognizer;
  ASSERT_EQ(recognizer.load_status(), ZELCOR_OK);
  WordErrors total;
  for (const Utterance& u : utterances) {
    const std::vector<float> audio = read_wav(u.wav);
    ASSERT_FALSE(audio.empty()) << u.wav;
    ASSERT_EQ(recognizer.run(audio), ZELCOR_OK) << u.wav;
    const WordErrors e = word_errors(u.text, recognizer.text());
    if (e.errors > 0) {
      std::printf("%s: \"%s\" -> \"%s\"\n", u.wav.filename().c_str(), u.text.c_str(),
                  recognizer.text().c_str());
    }
    total.errors += e.errors;
    total.words += e.words;
  }
  std::printf("held-out voices WER: %.2f%% (%zu errors in %zu words, %d sentences)\n", 100.0 * total.rate(),
              total.errors, total.words, kSentences);
  EXPECT_LT(total.rate(), kMaxWordErrorRate);
}

struct WerCase {
  const char* name;
  const char* reference;
  const char* hypothesis;
  size_t errors;
  size_t words;
};

void PrintTo(const WerCase& c, std::ostream* os) { *os << c.name; }

class WordErrorCount : public ::testing::TestWithParam<WerCase> {};

TEST_P(WordErrorCount, CountsSubstitutionsInsertionsAndDeletions) {
  const WerCase& c = GetParam();
  const WordErrors e = word_errors(c.reference, c.hypothesis);
  EXPECT_EQ(e.errors, c.errors);
  EXPECT_EQ(e.words, c.words);
}

INSTANTIATE_TEST_SUITE_P(Cases, WordErrorCount,
                         ::testing::Values(WerCase{"same", "open the door", "open the door", 0, 3},
                                           WerCase{"substitution", "open the door", "close the door", 1, 3},
                                           WerCase{"deletion", "open the door", "open door", 1, 3},
                                           WerCase{"insertion", "open the door", "open the the door", 1, 3},
                                           WerCase{"empty_hypothesis", "one two", "", 2, 2},
                                           WerCase{"extra_spaces", " one  two ", "one two", 0, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::tiny_gigaam
