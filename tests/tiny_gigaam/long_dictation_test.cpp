// Three minutes of dictation, held-out-voice sentences with short pauses between them as a
// recording keeps them, through the transcription manager, the real engine supervisor and worker
// and the trained tiny GigaAM model, which the engine announces as taking 25 s at most in one
// run. The Silero voice detector finds the pauses; the manager cuts the recording there into
// pieces the model takes, and every word comes back in order: the whole transcript is, word for
// word, what the same pieces give when each is transcribed alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "shell/voiced_frames_finder.h"
#include "support/manager_fixture.h"
#include "testing/prerequisites.h"
#include "tiny_gigaam_support.h"
#include "word_errors.h"

namespace quorvel::tiny_gigaam {
namespace {

namespace fs = std::filesystem;
namespace mt = managers::transcription;
namespace es = engine_supervisor;
using namespace std::chrono_literals;

constexpr const char* kModelId = "tiny-gigaam-ctc";
constexpr std::size_t kRate = 16000;
constexpr std::size_t kRecordingSamples = 180 * kRate;
constexpr std::int64_t kEngineLimitMs = 25'000;
// The model's own rate on such sentences is about 2%.
constexpr double kMaxWordErrorRate = 0.05;
// Transcript post-processing turns a run of three or more equal words into its first word.
constexpr std::size_t kCollapsedRun = 3;
// Pauses between sentences, as the recorder's voice filter leaves them (it keeps 450 ms on each
// side of speech, so no pause it keeps is much longer than 900 ms).
constexpr std::size_t kPausesMs[] = {300, 650, 450, 900, 350};

std::size_t longest_run_of_equal_words(const std::string& text) {
  std::istringstream in(text);
  std::size_t longest = 0;
  std::size_t run = 0;
  std::string previous;
  for (std::string word; in >> word; previous = word) {
    run = word == previous ? run + 1 : 1;
    longest = std::max(longest, run);
  }
  return longest;
}

// Where the words of a sentence clip lie: from the first to the last 10 ms window whose level
// reaches a sixth of the clip's loudest window (below that lie espeak-ng's quiet and the noise).
std::pair<std::size_t, std::size_t> word_span(const std::vector<float>& clip) {
  constexpr std::size_t kWindow = kRate / 100;
  std::vector<double> levels;
  for (std::size_t start = 0; start + kWindow <= clip.size(); start += kWindow) {
    double energy = 0.0;
    for (std::size_t i = start; i < start + kWindow; ++i) energy += static_cast<double>(clip[i]) * clip[i];
    levels.push_back(std::sqrt(energy / kWindow));
  }
  const double loudest = levels.empty() ? 0.0 : *std::max_element(levels.begin(), levels.end());
  std::size_t first = levels.size();
  std::size_t last = 0;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    if (levels[k] < loudest / 6.0) continue;
    first = std::min(first, k);
    last = k + 1;
  }
  return {first * kWindow, last * kWindow};
}

struct Dictation {
  std::vector<float> samples;
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> words;  // word spans in `samples`
};

// Sentences after pauses of faint noise until three minutes are filled.
Dictation dictation_of(const std::vector<Utterance>& utterances) {
  Dictation d;
  std::mt19937 noise_random(11);
  std::normal_distribution<float> noise(0.0f, 3e-4f);
  std::size_t index = 0;
  for (const Utterance& u : utterances) {
    if (d.samples.size() >= kRecordingSamples) break;
    const std::size_t pause = kPausesMs[index++ % std::size(kPausesMs)] * kRate / 1000;
    for (std::size_t i = 0; i < pause; ++i) d.samples.push_back(noise(noise_random));
    const std::vector<float> clip = read_wav(u.wav);
    if (clip.empty()) return {};
    const auto [first, last] = word_span(clip);
    d.words.emplace_back(d.samples.size() + first, d.samples.size() + last);
    d.samples.insert(d.samples.end(), clip.begin(), clip.end());
    d.text += (d.text.empty() ? "" : " ") + u.text;
  }
  for (std::size_t i = 0; i < kRate / 2; ++i) d.samples.push_back(noise(noise_random));
  return d;
}

// The pieces the manager logged, in samples.
std::vector<std::pair<std::size_t, std::size_t>> logged_pieces(const core::log::CapturingSink& log) {
  const std::regex piece(R"(Piece \d+ of \d+: [0-9.]+s to [0-9.]+s \(samples (\d+) to (\d+)\))");
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  for (const std::string& message : log.messages(core::log::Level::Debug)) {
    std::smatch m;
    if (!std::regex_match(message, m, piece)) continue;
    pieces.emplace_back(std::stoul(m[1]), std::stoul(m[2]));
  }
  return pieces;
}

class TinyGigaamLongDictation : public mt::testing::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    records_->put(mt::testing::worker_model(kModelId));
    fs::copy_file(model_path(), models_dir() / (std::string(kModelId) + ".gguf"));
    change_settings([](settings::AppSettings& s) {
      s.selected_model = kModelId;
      s.filler_word_removal_enabled = false;
    });
    mt::TranscriptionManagerOptions options;
    options.start_supervisor = [] {
      es::SupervisorConfig config;
      config.launch.program = WORKER_HOST;
      config.cpu_budget = es::ResponseBudget{0.0, 300s, 300s};
      return es::EngineSupervisor::start(std::move(config));
    };
    options.find_voiced_frames = shell::voiced_frames_finder(
        core::AppHandle::create({.paths = {.resource_dir = [] { return fs::path(QUORVEL_TEST_RESOURCE_DIR); }}}));
    manager_ = mt::TranscriptionManager::create(app_, records_, std::move(options));
  }
};

TEST_F(TinyGigaamLongDictation, ThreeMinutesComeBackWordForWordFromPiecesCutInPauses) {
  QUORVEL_REQUIRE(missing_synthesis_tools());
  TempDir speech("tiny_gigaam_long_");
  ASSERT_FALSE(speech.path().empty());
  const std::vector<Utterance> utterances = synthesize_held_out(speech.path(), 120, 6161);
  ASSERT_EQ(utterances.size(), 120u) << "sentence generator failed";
  const Dictation dictation = dictation_of(utterances);
  ASSERT_GE(dictation.samples.size(), kRecordingSamples) << "too few sentences for three minutes";
  // Such a text would be shortened by design; a seed that makes one must be changed, not scored.
  ASSERT_LT(longest_run_of_equal_words(dictation.text), kCollapsedRun) << dictation.text;

  ASSERT_TRUE(manager_->load_model(kModelId));
  ASSERT_EQ(manager_->current_model()->capabilities.max_audio_ms, kEngineLimitMs);
  auto outcome = manager_->run_transcription(dictation.samples);
  ASSERT_TRUE(outcome) << outcome.error().message;

  const WordErrors errors = word_errors(dictation.text, outcome.value().text);
  std::printf("three minutes through the tiny model in pieces: %.2f%% word errors (%zu of %zu words)\n",
              100.0 * errors.rate(), errors.errors, errors.words);
  EXPECT_LT(errors.rate(), kMaxWordErrorRate) << "expected: " << dictation.text << "\ngot: " << outcome.value().text;

  const auto pieces = logged_pieces(*log_);
  ASSERT_GE(pieces.size(), dictation.samples.size() / (kEngineLimitMs * 16) + 1);
  // The pieces cover the recording, each from where the one before it ends.
  EXPECT_EQ(pieces.front().first, 0u);
  EXPECT_EQ(pieces.back().second, dictation.samples.size());
  for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_EQ(pieces[i].first, pieces[i - 1].second) << "piece " << i;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_LE(pieces[i].second - pieces[i].first, static_cast<std::size_t>(kEngineLimitMs) * 16) << "piece " << i;
    if (i == 0) continue;
    const std::size_t cut = pieces[i].first;
    for (const auto& [first, last] : dictation.words) {
      EXPECT_FALSE(cut > first && cut < last) << "piece " << i << " begins at " << cut << ", inside the words at ["
                                              << first << ", " << last << ")";
    }
  }

  // No word is lost, repeated or moved where two pieces meet.
  std::vector<std::string> alone;
  for (const auto& [first, last] : pieces) {
    ASSERT_LE(first, last);
    ASSERT_LE(last, dictation.samples.size());
    auto piece = manager_->run_transcription(
        std::vector<float>(dictation.samples.begin() + static_cast<std::ptrdiff_t>(first),
                           dictation.samples.begin() + static_cast<std::ptrdiff_t>(last)));
    ASSERT_TRUE(piece) << piece.error().message;
    for (std::string& word : split_words(piece.value().text)) alone.push_back(std::move(word));
  }
  EXPECT_EQ(split_words(outcome.value().text), alone);
}

}  // namespace
}  // namespace quorvel::tiny_gigaam
