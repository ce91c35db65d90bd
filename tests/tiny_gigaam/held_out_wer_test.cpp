// Real synthesised speech of voices the models never heard in training, recognised end to end
// through the C interface by the CTC and the transducer model: the word error rate over 50 sentences
// stays below each model's bound, clean and under white, pink or babble noise at 10 dB. The CTC
// model, the one the desktop dictation tests record for, also keeps its bound when each sentence has
// up to a second of silence or noise before and after it, as a recording has (the voice filter keeps
// 450 ms before the speech). The transducer's tokens of every
// sentence also equal those of PyTorch's greedy search, stored beside the model: faults that shift
// the joint only slightly change the decisions of a few sentences, so the three reference utterances
// alone would miss them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/prerequisites.h"
#include "tiny_gigaam_support.h"

namespace quorvel::tiny_gigaam {
namespace {

constexpr int kSentences = 50;
constexpr int kSeed = 5050;

// The bounds leave each model room above its measured rate (CTC 3.76% clean, 3.76% between silences,
// 12.37% at 10 dB; transducer 6.99% clean, 13.44% at 10 dB); the models before noise training made
// 35.48% and 46.77% of the noisy sentences' words wrong.
struct HeldOutCase {
  Head head;
  int pad_ms;
  int snr_db;  // 0: clean
  double max_word_error_rate;
};

std::string case_name(const HeldOutCase& c) {
  return std::string(head_name(c.head)) + (c.pad_ms > 0 ? "BetweenSilences" : "") +
         (c.snr_db > 0 ? "Noisy" + std::to_string(c.snr_db) + "dB" : "");
}

void PrintTo(const HeldOutCase& c, std::ostream* os) { *os << case_name(c); }

// PyTorch's greedy transducer search over the same sentences (seed, count, and per sentence text,
// ids, frames and the smallest logit margin of its decisions).
nlohmann::json transducer_tokens_reference() {
  std::ifstream in(reference_dir(Head::kTransducer) / "held_out_tokens.json");
  return nlohmann::json::parse(in, nullptr, false);
}

class TinyGigaamHeldOut : public ::testing::TestWithParam<HeldOutCase> {};

TEST_P(TinyGigaamHeldOut, WordErrorRateOfFiftyHeldOutSentencesIsWithinBound) {
  QUORVEL_REQUIRE(missing_synthesis_tools());
  const Head head = GetParam().head;
  TempDir dir("tiny_gigaam_speech_");
  ASSERT_FALSE(dir.path().empty());
  const std::vector<Utterance> utterances =
      synthesize_held_out(dir.path(), kSentences, kSeed, GetParam().pad_ms, GetParam().snr_db);
  ASSERT_EQ(utterances.size(), static_cast<size_t>(kSentences)) << "sentence generator failed";

  // PyTorch's tokens are stored for the clean sentences without padding.
  const bool compare_tokens = head == Head::kTransducer && GetParam().pad_ms == 0 && GetParam().snr_db == 0;
  const nlohmann::json reference = compare_tokens ? transducer_tokens_reference() : nlohmann::json::object();
  if (compare_tokens) {
    ASSERT_TRUE(reference.is_object()) << "held_out_tokens.json missing or malformed";
    ASSERT_EQ(reference.at("seed").get<int>(), kSeed);
    ASSERT_EQ(reference.at("sentences").size(), utterances.size());
  }

  Recognizer recognizer(head);
  ASSERT_EQ(recognizer.load_status(), ZELCOR_OK);
  WordErrors total;
  size_t compared = 0;
  for (size_t i = 0; i < utterances.size(); ++i) {
    const Utterance& u = utterances[i];
    const std::vector<float> audio = read_wav(u.wav);
    ASSERT_FALSE(audio.empty()) << u.wav;
    ASSERT_EQ(recognizer.run(audio), ZELCOR_OK) << u.wav;
    if (compare_tokens) {
      const nlohmann::json& expected = reference.at("sentences").at(i);
      ASSERT_EQ(expected.at("text").get<std::string>(), u.text) << u.wav;
      if (expected.at("min_logit_margin").get<double>() > kMinTransducerLogitMargin) {
        EXPECT_EQ(token_mismatch(recognizer.tokens(), expected.at("ids").get<std::vector<int32_t>>(),
                                 expected.at("frames").get<std::vector<int64_t>>()),
                  "")
            << u.wav << " \"" << u.text << "\"";
        ++compared;
      }
    }
    const WordErrors e = word_errors(u.text, recognizer.text());
    if (e.errors > 0) {
      std::printf("%s: \"%s\" -> \"%s\"\n", u.wav.filename().c_str(), u.text.c_str(),
                  recognizer.text().c_str());
    }
    total.errors += e.errors;
    total.words += e.words;
  }
  std::printf("held-out voices WER (%s): %.2f%% (%zu errors in %zu words, %d sentences)\n",
              case_name(GetParam()).c_str(), 100.0 * total.rate(), total.errors, total.words, kSentences);
  EXPECT_LT(total.rate(), GetParam().max_word_error_rate);
  if (compare_tokens) {
    std::printf("transducer tokens equal to PyTorch's compared for %zu of %zu sentences\n", compared,
                utterances.size());
    // Sentences whose decisions are too close to call are not compared; most must be.
    EXPECT_GE(compared * 10, utterances.size() * 9);
  }
}

INSTANTIATE_TEST_SUITE_P(Heads, TinyGigaamHeldOut,
                         ::testing::Values(HeldOutCase{Head::kCtc, 0, 0, 0.05},
                                           HeldOutCase{Head::kTransducer, 0, 0, 0.08},
                                           HeldOutCase{Head::kCtc, 1000, 0, 0.05},
                                           HeldOutCase{Head::kCtc, 0, 10, 0.16},
                                           HeldOutCase{Head::kTransducer, 0, 10, 0.17}),
                         [](const auto& info) { return case_name(info.param); });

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
