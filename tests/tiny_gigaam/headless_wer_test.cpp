// The 50 held-out-voice sentences of the C-interface WER test, this time recognised by the real
// `quorvel --transcribe-file` executable: the tiny model sits in a private models folder, where the
// product finds its models, and every WAV is one run of the binary with its engine worker and its
// transcript post-processing. The word error rate over the printed transcripts stays below 5%.
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "shell/tests/private_home.h"
#include "shell/tests/run_process.h"
#include "testing/prerequisites.h"
#include "tiny_gigaam_support.h"

namespace quorvel::tiny_gigaam {
namespace {

namespace fs = std::filesystem;

const fs::path kBinary = QUORVEL_BINARY;
constexpr const char* kModelId = "tiny-gigaam-ctc";

// The sentences of held_out_wer_test.cpp.
constexpr int kSentences = 50;
constexpr int kSeed = 5050;
constexpr double kMaxWordErrorRate = 0.05;

// Transcript post-processing turns a run of three or more equal words into its first word.
constexpr size_t kCollapsedRun = 3;

size_t longest_run_of_equal_words(const std::string& text) {
  std::istringstream in(text);
  size_t longest = 0;
  size_t run = 0;
  std::string previous;
  for (std::string word; in >> word; previous = word) {
    run = word == previous ? run + 1 : 1;
    if (run > longest) longest = run;
  }
  return longest;
}

// A private home whose data folder holds the tiny model, and the environment that points the
// binary at it.
class ProductHome {
 public:
  ProductHome() {
    fs::create_directories(home_.models());
    fs::copy_file(model_path(), home_.models() / (std::string(kModelId) + ".gguf"));
  }

  shell::ProcessResult transcribe(const fs::path& wav) const {
    return shell::run_process(
        kBinary, {kBinary.string(), "--transcribe-file", wav.string(), "--model", kModelId, "--json"},
        home_.environment());
  }

 private:
  TempDir root_{"tiny_gigaam_home_"};
  shell::PrivateHome home_{root_.path(), {.config_folder = false}};
};

std::optional<std::string> transcript_of(const std::string& json_line) {
  try {
    const auto line = core::json::parse(json_line).to_json();
    if (!line.contains("text") || !line["text"].is_string()) return std::nullopt;
    return line["text"].get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

TEST(TinyGigaamThroughQuorvel, WordErrorRateOfFiftyHeldOutSentencesIsBelowFivePercent) {
  QUORVEL_REQUIRE(missing_synthesis_tools());
  TempDir speech("tiny_gigaam_speech_");
  ASSERT_FALSE(speech.path().empty());
  const std::vector<Utterance> utterances = synthesize_held_out(speech.path(), kSentences, kSeed);
  ASSERT_EQ(utterances.size(), static_cast<size_t>(kSentences)) << "sentence generator failed";
  // Such a sentence would be shortened by design, so its words could not be the expected text;
  // a generator or seed that produces one must be looked at, not scored.
  for (const Utterance& u : utterances) {
    ASSERT_LT(longest_run_of_equal_words(u.text), kCollapsedRun)
        << u.wav.filename() << " \"" << u.text << "\" repeats a word " << kCollapsedRun << " or more times";
  }

  const ProductHome home;
  WordErrors total;
  for (const Utterance& u : utterances) {
    const shell::ProcessResult result = home.transcribe(u.wav);
    ASSERT_EQ(result.status, 0) << u.wav << ": " << result.err;
    const std::optional<std::string> text = transcript_of(result.out);
    ASSERT_TRUE(text) << u.wav << ": " << result.out;
    const WordErrors e = word_errors(u.text, *text);
    if (e.errors > 0)
      std::printf("%s: \"%s\" -> \"%s\"\n", u.wav.filename().c_str(), u.text.c_str(), text->c_str());
    total.errors += e.errors;
    total.words += e.words;
  }
  std::printf("held-out voices WER through quorvel: %.2f%% (%zu errors in %zu words, %d sentences)\n",
              100.0 * total.rate(), total.errors, total.words, kSentences);
  EXPECT_LT(total.rate(), kMaxWordErrorRate);
}

}  // namespace
}  // namespace quorvel::tiny_gigaam
